#include "platform/gtk/gtk_pasteboard.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/glib_ptr.h"
#include "platform/main_queue.h"

namespace {
GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void provideValue(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* value = static_cast<const std::string*>(data);
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(value->data()), static_cast<gint>(value->size()));
}

void dropValue(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }
}  // namespace

NROGtkPasteboard::NROGtkPasteboard() { NRO_ASSERT_MAIN_THREAD(); }

void NROGtkPasteboard::setValue(const std::string& value, std::string_view type) {
  NRO_ASSERT_MAIN_THREAD();
  if (isTextType(type)) {
    gtk_clipboard_set_text(clipboard(), value.data(), static_cast<gint>(value.size()));
    gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
    return;
  }
  std::string target(type);
  GtkTargetEntry entry{target.data(), 0, 0};
  auto* held = new std::string(value);
  // GTK frees the value through dropValue once another owner takes the selection.
  if (!gtk_clipboard_set_with_data(clipboard(), &entry, 1, provideValue, dropValue, held)) delete held;
}

void NROGtkPasteboard::readText(TextCompletion done) {
  NRO_ASSERT_MAIN_THREAD();
  auto* held = new TextCompletion(std::move(done));
  // GTK calls back exactly once, with null when no owner offers text.
  gtk_clipboard_request_text(
      clipboard(),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<TextCompletion> completion(static_cast<TextCompletion*>(data));
        std::optional<std::string> answer;
        // Another program may offer bytes that are not UTF-8; the page gets valid text.
        if (text) {
          NROGCharPtr valid(g_utf8_make_valid(text, -1));
          answer = std::string(valid.get());
        }
        (*completion)(std::move(answer));
      },
      held);
}
