/*
 * Decides, once at start-up, whether this launch holds the app's name on the session bus, hands
 * its URLs to the process that does, or runs alone. claim() builds a GApplication with an exported
 * string-list action, connects that action's and the application's own signals to static
 * trampolines, and only then registers. The three trampolines all end in a single onOpen call with
 * a vector of URLs: from the action's list, from the "open" signal's files, or empty for a bare
 * "activate". forget() undoes that wiring whenever the name is not ours, dropping the connections
 * before the objects they point at.
 */
#include "app/single_instance.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/log.h"
#include "platform/main_queue.h"

namespace {
// The action later launches activate on the first one; its parameter is the list of URLs.
constexpr const char* kOpenURLsAction = "open-urls";
}  // namespace

NROSingleInstance::NROSingleInstance(std::string identifier) : identifier_(std::move(identifier)) {}

NROSingleInstance::~NROSingleInstance() = default;

bool NROSingleInstance::sessionBusNamed() {
  // The address named in the environment wins; an empty value counts as no address.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  // Only a socket at $XDG_RUNTIME_DIR/bus counts; a failed stat, or a plain file or folder of that
  // name, means no bus.
  return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

NROSingleInstance::Role NROSingleInstance::claim(const std::vector<std::string>& urls) {
  NRO_ASSERT_MAIN_THREAD();
  constexpr const char* kAlone = "this app runs alone, and launching it again starts another instance";
  if (!sessionBusNamed()) {
    NROLog("nerovo run: no session bus; {}", kAlone);
    return Role::Alone;
  }
  // An id that GLib rejects stops here, before any object is made, so forget() has nothing to undo
  // on this path.
  if (!g_application_id_is_valid(identifier_.c_str())) {
    NROLog("nerovo run: the bundle identifier \"{}\" cannot name the app on the session bus; {}", identifier_, kAlone);
    return Role::Alone;
  }
  // G_APPLICATION_HANDLES_OPEN lets the desktop's "open" requests reach onOpenFiles instead of
  // being refused.
  application_ = GObjectPtr<GApplication>::adopt(g_application_new(identifier_.c_str(), G_APPLICATION_HANDLES_OPEN));
  // In place before the name is taken, so that no launch can arrive before the action exists.
  openURLs_ = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(kOpenURLsAction, G_VARIANT_TYPE_STRING_ARRAY));
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(openURLs_.get()));
  openURLsActivated_ =
      NROGSignalConnection(openURLs_.get(), "activate", G_CALLBACK(&NROSingleInstance::onOpenURLs), this);
  activated_ = NROGSignalConnection(application_.get(), "activate", G_CALLBACK(&NROSingleInstance::onActivate), this);
  opened_ = NROGSignalConnection(application_.get(), "open", G_CALLBACK(&NROSingleInstance::onOpenFiles), this);

  NROGError error;
  // Registration blocks on the bus. It either takes the name or learns that another process holds
  // it, in which case the application only stands for that holder.
  if (!g_application_register(application_.get(), nullptr, error.out())) {
    NROLog("nerovo run: cannot register {} on the session bus ({}); {}", identifier_, error.message("no reason given"),
           kAlone);
    forget();
    return Role::Alone;
  }
  // Not remote: this process now holds the name, and application_ stays alive so that later
  // launches reach its signals.
  if (!g_application_get_is_remote(application_.get())) return Role::First;

  // The holder's actions were read while registering: a holder without ours is some other
  // program under the app's name, and would drop the URLs.
  if (!g_action_group_has_action(G_ACTION_GROUP(application_.get()), kOpenURLsAction)) {
    NROLog("nerovo run: {} on the session bus is not this app and takes no URLs; {}", identifier_, kAlone);
    forget();
    return Role::Alone;
  }
  // g_variant_new_strv copies the strings, so these pointers into urls only need to live until it
  // returns. The trailing nullptr is not counted: two URLs make three entries and a length of 2.
  std::vector<const char*> texts;
  for (const auto& url : urls) texts.push_back(url.c_str());
  texts.push_back(nullptr);
  // An empty list still activates the action; the holder then hears an empty vector, which only
  // asks for its window.
  g_action_group_activate_action(G_ACTION_GROUP(application_.get()), kOpenURLsAction,
                                 g_variant_new_strv(texts.data(), static_cast<gssize>(urls.size())));
  // The request is sent without waiting for an answer; it must have left before the process
  // ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application_.get()))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  if (urls.empty()) {
    NROLog("nerovo run: {} is running already; it was asked to show its window", identifier_);
  } else {
    NROLog("nerovo run: {} is running already; it was handed the URLs of this launch ({})", identifier_, urls.size());
  }
  return Role::HandedOver;
}

void NROSingleInstance::onOpenURLs(GSimpleAction*, GVariant* parameter, gpointer self) {
  auto* instance = static_cast<NROSingleInstance*>(self);
  std::vector<std::string> urls;
  // A parameter of any other type, or none, gives an empty list and is treated as a request for
  // the window only.
  if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    // The returned array is shallow and its strings belong to the variant, so only the array is
    // freed, after each string has been copied.
    const gchar** texts = g_variant_get_strv(parameter, &count);
    for (gsize i = 0; i < count; ++i) urls.emplace_back(texts[i]);
    g_free(texts);
  }
  if (instance->onOpen) instance->onOpen(urls);
}

void NROSingleInstance::forget() {
  // The connections go first, so no signal can reach this instance through an object that is about
  // to be released.
  opened_.disconnect();
  activated_.disconnect();
  openURLsActivated_.disconnect();
  openURLs_.reset();
  application_.reset();
}

void NROSingleInstance::onOpenFiles(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
  auto* instance = static_cast<NROSingleInstance*>(self);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    // A file without a URI is skipped, so urls can be shorter than count.
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  if (instance->onOpen) instance->onOpen(urls);
}

void NROSingleInstance::onActivate(GApplication*, gpointer self) {
  auto* instance = static_cast<NROSingleInstance*>(self);
  // An activation without files is handled as a launch with no URLs.
  if (instance->onOpen) instance->onOpen({});
}
