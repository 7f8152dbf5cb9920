// The system's general pasteboard as plug-ins and the host use it: one item of typed
// values, replaced as a whole, and text read back asynchronously. Backends: the desktop's
// CLIPBOARD selection (GTK) and an in-memory board (headless).
//
// Main thread only: the desktop clipboard belongs to the toolkit's thread. A read never
// blocks; its completion runs later on the main thread, exactly once, and sees every
// write made before the read was asked for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The general pasteboard's own name; a value stored under it is no text to any reader.
inline constexpr std::string_view kNROPasteboardNameGeneral = "org.nerovo.pasteboard.general";
// UTF-8 plain text, what a string write stores.
inline constexpr std::string_view kNROPasteboardTypeUTF8PlainText = "public.utf8-plain-text";
// The abstract text type: any text value answers a read of it.
inline constexpr std::string_view kNROPasteboardTypeText = "public.text";

class NROPasteboard {
 public:
  using TextCompletion = std::function<void(std::optional<std::string> text)>;

  virtual ~NROPasteboard() = default;

  // Replaces the contents with the one value, stored under the type.
  virtual void setValue(const std::string& value, std::string_view type) = 0;
  // Replaces the contents with the text.
  void setString(const std::string& text) { setValue(text, kNROPasteboardTypeUTF8PlainText); }
  // Reads the text the pasteboard holds (nothing when it holds none) and calls done with it.
  virtual void readText(TextCompletion done) = 0;

  // Whether the type is one a text read answers with.
  static bool isTextType(std::string_view type);

  // The current host environment's general pasteboard; null when it has none.
  static std::shared_ptr<NROPasteboard> general();
};
