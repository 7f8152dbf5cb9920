// A streaming XML parser (expat) run over a file with an event handler: document start
// and end, element start with attributes, element end, text between tags, and errors with
// line and column.
// Element names are reported as written (no namespace processing). Synchronous, on the
// calling thread.
#pragma once

#include <map>
#include <memory>
#include <string>

class NROXMLParserDelegate {
 public:
  using Attributes = std::map<std::string, std::string>;
  virtual ~NROXMLParserDelegate() = default;
  virtual void parserDidStartDocument() {}
  virtual void didStartElement(const std::string& name, const Attributes& attributes) = 0;
  virtual void didEndElement(const std::string& /*name*/) {}
  // A piece of the text between tags (one run of text may arrive in several pieces).
  virtual void foundCharacters(const std::string& /*text*/) {}
  virtual void parserDidEndDocument() {}
  // Parsing has stopped at this position (1-based line, 0-based column, as expat counts).
  virtual void parseErrorOccurred(long line, long column) = 0;
};

class NROXMLParser {
 public:
  // Nothing when the file cannot be opened.
  static std::unique_ptr<NROXMLParser> initWithContentsOfFile(const std::string& path);

  const std::string& path() const { return path_; }
  // Parses the whole file, reporting to the delegate; false after a parse error. The
  // document-end event is reported only for a well-formed document.
  bool parse(NROXMLParserDelegate& delegate);

 private:
  explicit NROXMLParser(std::string path, std::string content) : path_(std::move(path)), content_(std::move(content)) {}
  std::string path_;
  std::string content_;
};
