/*
 * Recognises, by exact case-sensitive comparison, the type names a text read answers, and reaches
 * the general pasteboard through the current host environment.
 */
#include "platform/pasteboard.h"

#include "platform/host_environment.h"

bool NROPasteboard::isTextType(std::string_view type) {
  return type == kNROPasteboardTypeText || type == kNROPasteboardTypeUTF8PlainText || type == "public.plain-text" ||
         type == "text/plain" || type == "text/plain;charset=utf-8" || type == "UTF8_STRING" || type == "STRING";
}

std::shared_ptr<NROPasteboard> NROPasteboard::general() { return NROHostEnvironment::current()->pasteboard(); }
