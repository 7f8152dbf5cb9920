/*
 * Turns a keyboard show or hide into its four notifications. Each is posted in turn through the
 * default notification center with the same info, on the main thread only.
 */
#include "platform/keyboard.h"

#include "platform/main_queue.h"
#include "platform/notification_center.h"

namespace {
// Posts the names in the order given, so observers see will-change-frame and will-show/hide before
// the did- pair. The assertion runs first, so an off-thread call aborts before any notification
// goes out.
void postAll(std::initializer_list<std::string_view> names, const NROKeyboardInfo& info) {
  NRO_ASSERT_MAIN_THREAD();
  for (auto name : names) NRONotificationCenter::defaultCenter().post(name, nullptr, info);
}
}  // namespace

void NROKeyboardModel::show(const NROKeyboardInfo& info) {
  postAll({kNROKeyboardWillChangeFrameNotification, kNROKeyboardWillShowNotification,
           kNROKeyboardDidChangeFrameNotification, kNROKeyboardDidShowNotification},
          info);
}

void NROKeyboardModel::hide(const NROKeyboardInfo& info) {
  postAll({kNROKeyboardWillChangeFrameNotification, kNROKeyboardWillHideNotification,
           kNROKeyboardDidChangeFrameNotification, kNROKeyboardDidHideNotification},
          info);
}
