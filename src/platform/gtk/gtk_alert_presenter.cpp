/*
 * Shows an alert request as a modal GTK message dialog and reports the answer later through a
 * callback. present() builds the dialog and ties an OpenDialog, holding the dialog, the optional
 * entry and the callback, to the "response" signal. onResponse takes that OpenDialog back, reads
 * the answer, destroys the dialog and then calls the callback. Between the two, only the signal's
 * user data keeps the OpenDialog alive.
 */
#include "platform/gtk/gtk_alert_presenter.h"

#include <gtk/gtk.h>

#include "platform/gtk/gtk_environment.h"
#include "platform/gtk/signal_connection.h"
#include "platform/main_queue.h"

namespace {

// Everything one open dialog needs; freed when the dialog answers.
struct OpenDialog {
  GtkWidget* dialog = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkWidget* entry = nullptr;
  std::function<void(const NROAlertResult&)> done;
  NROGSignalConnection response;
};

// The parent is the active visible window, else the first visible one in GTK's list, skipping
// dialogs; with no candidate the result is null and the dialog has no parent.
GtkWindow* activeWindow() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* chosen = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || GTK_IS_DIALOG(window)) continue;
    if (gtk_window_is_active(window) || !chosen) chosen = window;
  }
  g_list_free(toplevels);
  return chosen;
}

void onResponse(GtkDialog*, gint responseId, gpointer data) {
  // Taking ownership here frees the OpenDialog when this handler returns.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  open->response.disconnect();
  NROAlertResult result;
  // Button ids are the button indexes, so a non-negative id is the index chosen; a negative one,
  // as GTK sends when the dialog is closed without a button, leaves button as NROAlertResult gives
  // it by default.
  if (responseId >= 0) result.button = static_cast<size_t>(responseId);
  // The text is read before the destroy below, which takes the entry away with the dialog.
  if (open->entry) result.text = gtk_entry_get_text(GTK_ENTRY(open->entry));
  gtk_widget_destroy(open->dialog);
  open->done(result);
}

}  // namespace

void NROGtkAlertPresenter::present(const NROAlertRequest& request, std::function<void(const NROAlertResult&)> done) {
  NRO_ASSERT_MAIN_THREAD();
  // Without GTK or without buttons there is nothing to show, so done gets an empty result at once.
  if (!NROGtkEnvironment::initialized() || request.buttons.empty()) {
    done(NROAlertResult{});
    return;
  }
  auto open = std::make_unique<OpenDialog>();
  open->done = std::move(done);
  // Passing the message through "%s" keeps a % in it from being read as a format.
  open->dialog = gtk_message_dialog_new(activeWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                        request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(open->dialog), request.title.c_str());
  for (size_t i = 0; i < request.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(open->dialog), request.buttons[i].c_str(), static_cast<gint>(i));
  }
  // Response 0 is the first button, which Enter in the entry also chooses because the entry
  // activates the default.
  gtk_dialog_set_default_response(GTK_DIALOG(open->dialog), 0);
  if (request.textField) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), request.textField->c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(open->dialog));
    gtk_container_add(GTK_CONTAINER(area), open->entry);
  }
  // From here the OpenDialog is owned by the signal's user data until onResponse frees it.
  OpenDialog* raw = open.release();
  raw->response = NROGSignalConnection(raw->dialog, "response", G_CALLBACK(onResponse), raw);
  gtk_widget_show_all(raw->dialog);
}
