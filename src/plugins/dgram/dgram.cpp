/*
 * Implements the page's UDP actions. Each action reads its JSON arguments with lenient converters
 * and finds its socket record by the decimal text of argument 0. It then calls the platform socket
 * and answers the callback with OK or an ERROR text. Records live in the sockets map from create
 * until a create with the same identifier replaces them; close asks the socket to close after
 * sending and keeps the record. As the socket's delegate, the plug-in matches each received
 * datagram to its record by socket pointer and reports it to the page as an _onMessage script with
 * hex payload, releasing the next report only after the page's scripts have run.
 */
#include "plugins/dgram/dgram.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "bridge/command_delegate.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace {

// Identifiers and ports are 32-bit integers; a page may send them as any JSON kind.
int32_t int32Argument(const nlohmann::json& value) {
  // Booleans read as 1 or 0, so true names socket 1 or port 1.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Integer kinds are converted to int32_t without the clamping that the float and string branches
  // below apply.
  if (value.is_number_integer()) return static_cast<int32_t>(value.get<int64_t>());
  if (value.is_number_unsigned()) return static_cast<int32_t>(value.get<uint64_t>());
  if (value.is_number_float()) {
    double d = value.get<double>();
    // NaN and the infinities read as 0.
    if (!std::isfinite(d)) return 0;
    // Truncation is toward zero (3.9 gives 3, -3.9 gives -3) and happens before clamping, so the
    // range checks below see whole numbers.
    d = std::trunc(d);
    // Clamping on the double keeps the cast below inside int32_t's range, which it must be to be
    // defined; 1e12 gives INT32_MAX.
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
  }
  if (value.is_string()) {
    // strtoll skips leading whitespace, takes an optional sign and stops at the first non-digit,
    // so "42abc" gives 42 and "abc" gives 0; text beyond long long saturates there and is clamped
    // again here.
    long long parsed = std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
    if (parsed > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (parsed < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(parsed);
  }
  // Null, arrays, objects and absent arguments all read 0.
  return 0;
}

// Any nonzero number is true, so 0.5 is true. Text is true when its first character other than
// space, tab or newline is one of the listed letters or nonzero digits: "yes", " True" and "7" are
// true, while "no", "0", "false" and "" are false.
bool boolArgument(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    size_t i = s.find_first_not_of(" \t\n");
    // An all-blank or empty string gives npos and therefore false.
    return i != std::string::npos && std::string_view("YyTt123456789").find(s[i]) != std::string_view::npos;
  }
  return false;
}

// A port cut to its low 16 bits would reach a port the page never named (70000 is 4464).
constexpr const char* kBadPort = "Port out of range (0 to 65535)";
// Takes int64_t so that both the stored int64_t port and an int32_t send port are checked without
// narrowing; both ends are inclusive.
bool isPort(int64_t port) { return port >= 0 && port <= 65535; }

// Anything other than a string gives empty text, so a numeric payload sends no bytes and a numeric
// host is passed on as "".
std::string textArgument(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

// Clearing the table destroys every stored record, and with it each record's socket through its
// unique_ptr.
void Dgram::pluginInitialize() {
  NROPlugin::pluginInitialize();
  sockets.clear();
}

// Keys are compared as text, so the map orders "10" before "9". Only exact-key lookups and the
// first-match scan in udpSocketDidReceiveData use the map, so this order has no effect.
std::string Dgram::convertIDTokKey(int64_t socketID) { return fmt::format("{}", socketID); }

// High nibble first: 0xAB becomes "ab", and no bytes give "".
std::string Dgram::hexEncode(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

// Example: "abc" reads "ab" as 0xAB, then the odd "c" alone as 0x0C; the reserve rounds up for
// such odd lengths.
std::vector<uint8_t> Dgram::hexDecode(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2 + 1);
  for (size_t i = 0; i < text.size(); i += 2) {
    // The copy into a NUL-terminated buffer keeps strtoul from reading beyond the two characters
    // of this step.
    char pair[3] = {text[i], i + 1 < text.size() ? text[i + 1] : '\0', '\0'};
    bytes.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16) & 0xFF));
  }
  return bytes;
}

// Returns the record whether or not its socket is open or present; lookup is the filtered variant
// used by the actions.
const SocketConfig* Dgram::socketFor(int64_t socketID) const {
  auto it = sockets.find(convertIDTokKey(socketID));
  return it == sockets.end() ? nullptr : &it->second;
}

// A missing argument 0 reads 0 and so looks up "0". A record whose socket was closed still has a
// handle, so actions on it reach the socket and answer that socket's own error.
SocketConfig* Dgram::lookup(const NROInvokedUrlCommand& command) {
  auto it = sockets.find(convertIDTokKey(int32Argument(command.argumentAtIndex(0))));
  if (it == sockets.end() || !it->second.socketHandle) return nullptr;
  return &it->second;
}

// Without a command delegate, the result is discarded and the page's callback never fires.
void Dgram::answer(const NROInvokedUrlCommand& command, NROPluginResultPtr result) {
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void Dgram::answerError(const NROInvokedUrlCommand& command, std::string message) {
  answer(command, NROPluginResult::resultWithStatus(NROResultStatus::ERROR, std::move(message)));
}

// Arguments are identifier, multicast, broadcast and port. The port is stored unchecked here and
// is only range-checked at bind.
void Dgram::create(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  SocketConfig config;
  config.socketID = int32Argument(command.argumentAtIndex(0));
  config.isMulticast = boolArgument(command.argumentAtIndex(1));
  config.isBroadcast = boolArgument(command.argumentAtIndex(2));
  config.port = int32Argument(command.argumentAtIndex(3));
  // The socket holds its delegate as a std::weak_ptr, so the plug-in lends it a share.
  config.socketHandle = NROUdpSocket::make(sharedFromThis(this));
  // On failure, nothing is stored, and an existing record under this identifier stays as it was.
  if (!config.socketHandle) return answerError(command, "Cannot create socket");
  // A group's port is often taken by another listener on the machine (a discovery daemon);
  // sharing it is how multicast receivers coexist.
  if (config.isMulticast) config.socketHandle->enableReuseAddress(true);
  // operator[] creates the slot or reuses it. Assigning into a reused slot destroys the previous
  // record's socket, so its port becomes free. The record is stored before broadcast is set, so it
  // remains even when enableBroadcast answers an error below.
  auto& stored = sockets[convertIDTokKey(config.socketID)];
  stored = std::move(config);
  // Broadcast is set explicitly whether requested or not; an empty returned text means success.
  std::string error = stored.socketHandle->enableBroadcast(stored.isBroadcast);
  if (!error.empty()) return answerError(command, error);
  answer(command, NROPluginResult::resultWithStatus(NROResultStatus::OK));
}

void Dgram::bind(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  SocketConfig* config = lookup(command);
  if (!config) return answerError(command, "Socket is not open");
  // Because create stores any port, a socket created with 70000 answers OK at create and fails
  // here.
  if (!isPort(config->port)) return answerError(command, fmt::format("Cannot bind to socket - {}", kBadPort));
  // The narrowing cast is exact because isPort has just held.
  std::string error = config->socketHandle->bindToPort(static_cast<uint16_t>(config->port));
  if (!error.empty()) return answerError(command, fmt::format("Cannot bind to socket - {}", error));
  config->isBound = true;
  // Multicast sockets start receiving in joinGroup instead, so a bound multicast socket reports
  // nothing until it joins a group.
  if (!config->isMulticast) {
    error = config->socketHandle->beginReceiving();
    if (!error.empty()) return answerError(command, fmt::format("Cannot listen to socket - {}", error));
  }
  answer(command, NROPluginResult::resultWithStatus(NROResultStatus::OK));
}

void Dgram::joinGroup(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  SocketConfig* config = lookup(command);
  if (!config) return answerError(command, "Socket is not open");
  if (!config->isMulticast) return answerError(command, "Cannot join group on non-multicast socket");
  std::string error = config->socketHandle->joinMulticastGroup(textArgument(command.argumentAtIndex(1)));
  // Receiving is started after every successful join, not only the first.
  if (error.empty()) error = config->socketHandle->beginReceiving();
  if (!error.empty()) return answerError(command, fmt::format("Cannot join and listen to multicast group - {}", error));
  answer(command, NROPluginResult::resultWithStatus(NROResultStatus::OK));
}

void Dgram::leaveGroup(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  SocketConfig* config = lookup(command);
  if (!config) return answerError(command, "Socket is not open");
  // There is no multicast check here, so a non-multicast socket gets whatever error the platform
  // socket returns.
  std::string error = config->socketHandle->leaveMulticastGroup(textArgument(command.argumentAtIndex(1)));
  if (!error.empty()) return answerError(command, fmt::format("Cannot leave multicast group - {}", error));
  answer(command, NROPluginResult::resultWithStatus(NROResultStatus::OK));
}

void Dgram::send(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  // The payload is decoded before the socket is looked up. The answer echoes this text, not a
  // re-encoding of the bytes, so "abc" is answered as "abc" although 0xAB 0x0C is sent.
  std::string payload = textArgument(command.argumentAtIndex(1));
  std::vector<uint8_t> bytes = hexDecode(payload);
  SocketConfig* config = lookup(command);
  if (!config) return answerError(command, "Socket is not open");
  int32_t wanted = int32Argument(command.argumentAtIndex(3));
  if (!isPort(wanted)) return answerError(command, fmt::format("Cannot send to port {} - {}", wanted, kBadPort));
  auto port = static_cast<uint16_t>(wanted);
  // The OK answer below does not wait for the send: a later failure arrives through
  // udpSocketDidNotSendDataWithTag, which only logs it. Each send gets the next value of tag.
  config->socketHandle->sendData(std::move(bytes), textArgument(command.argumentAtIndex(2)), port, 60, tag);
  tag += 1;
  answer(command, NROPluginResult::resultWithStatus(NROResultStatus::OK, payload));
}

void Dgram::close(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  SocketConfig* config = lookup(command);
  if (!config) return answerError(command, "Socket is not open");
  // Datagrams already queued still go out, and the record stays in the table.
  config->socketHandle->closeAfterSending();
  // The answer is a null result rather than OK and carries no payload.
  answer(command, nullptr);
}

void Dgram::udpSocketDidReceiveData(NROUdpSocket& socket, const std::vector<uint8_t>& data, const std::string& host,
                                    uint16_t port) {
  const SocketConfig* found = nullptr;
  // Socket reports carry no identifier, so the record is found by comparing socket pointers, a
  // linear scan per datagram.
  for (const auto& [key, config] : sockets) {
    if (config.socketHandle.get() == &socket) {
      found = &config;
      break;
    }
  }
  // This happens for a socket that no record holds, such as one made outside create.
  if (!found) {
    NROLog("Failed to get message from host: {}", host);
    return;
  }
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->evalJs(fmt::format("nerovo.require('nerovo-plugin-dgram.dgram')._onMessage({},'{}','{}',{})",
                               static_cast<int32_t>(found->socketID), hexEncode(data), host, port),
                   true);
}

// next releases the socket's following report. When no command delegate exists, the report is
// posted straight to the main queue, so reports keep flowing without a page.
void Dgram::udpSocketDidDeliver(NROUdpSocket&, std::function<void()> next) {
  // The page's evaluations set the pace: datagrams it has not taken yet wait in the socket,
  // which bounds them, instead of as scripts here or in the web view, which would not.
  if (auto delegate = commandDelegate()) return delegate->afterScriptsEvaluated(std::move(next));
  NROMainQueue::main().post(std::move(next));
}

// A successful send needs no further report, because the page was already answered OK.
void Dgram::udpSocketDidSendDataWithTag(NROUdpSocket&, int64_t) {}

// The page already received OK for this send, so the failure reaches only the log.
void Dgram::udpSocketDidNotSendDataWithTag(NROUdpSocket&, int64_t, const std::string& error) {
  NROLog("Failed to send message due to error: {}", error);
}
