/*
 * Runs expat over a file read whole into memory and forwards its callbacks to an
 * NROXMLParserDelegate, which expat receives as its user data pointer. parse reports the document
 * start and feeds the content in one final chunk. It then reports either the error position or the
 * document end.
 */
#include "host/xml_parser.h"

#include <expat.h>

#include "platform/read_file.h"

namespace {
// Frees the parser on every return path of parse.
struct ParserHolder {
  XML_Parser parser;
  ~ParserHolder() {
    if (parser) XML_ParserFree(parser);
  }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* delegate = static_cast<NROXMLParserDelegate*>(data);
  NROXMLParserDelegate::Attributes attrs;
  // expat passes attributes as a null-terminated array alternating name and value, so i advances
  // by two.
  for (size_t i = 0; attributes && attributes[i]; i += 2) attrs.emplace(attributes[i], attributes[i + 1]);
  delegate->didStartElement(name, attrs);
}

void XMLCALL onEnd(void* data, const XML_Char* name) { static_cast<NROXMLParserDelegate*>(data)->didEndElement(name); }

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  // The text is not null-terminated; length bounds it.
  static_cast<NROXMLParserDelegate*>(data)->foundCharacters(std::string(text, static_cast<size_t>(length)));
}
}  // namespace

std::unique_ptr<NROXMLParser> NROXMLParser::initWithContentsOfFile(const std::string& path) {
  auto content = NROReadFile(path);
  if (!content) return nullptr;
  return std::unique_ptr<NROXMLParser>(new NROXMLParser(path, std::move(*content)));
}

bool NROXMLParser::parse(NROXMLParserDelegate& delegate) {
  ParserHolder holder{XML_ParserCreate(nullptr)};
  if (!holder.parser) return false;
  XML_SetUserData(holder.parser, &delegate);
  XML_SetElementHandler(holder.parser, onStart, onEnd);
  XML_SetCharacterDataHandler(holder.parser, onText);
  delegate.parserDidStartDocument();
  // The whole file goes in as the final chunk, so a single call ends the parse.
  if (XML_Parse(holder.parser, content_.data(), static_cast<int>(content_.size()), XML_TRUE) == XML_STATUS_ERROR) {
    delegate.parseErrorOccurred(static_cast<long>(XML_GetCurrentLineNumber(holder.parser)),
                                static_cast<long>(XML_GetCurrentColumnNumber(holder.parser)));
    return false;
  }
  delegate.parserDidEndDocument();
  return true;
}
