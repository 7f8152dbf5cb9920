// Dgram: UDP datagram sockets for the page, under numeric identifiers the page chooses.
// Sockets are created, bound, given broadcast and multicast group membership, send
// datagrams to a host and port, and report every received datagram by evaluating
//   nerovo.require('nerovo-plugin-dgram.dgram')._onMessage(<id>,'<hex>','<host>',<port>)
// in the page. Payloads cross the bridge as hexadecimal text both ways.
//
// Sockets speak IPv4 and IPv6 (broadcast is IPv4's alone). A socket made for multicast may
// share its port with other programs (address reuse), so a group port someone else listens
// on can still be joined. A port outside 0 to 65535 is refused, at bind and at send, rather
// than cut to its low 16 bits. The plug-in ignores page reloads: sockets and their reports
// live on until replaced, closed or the plug-in is destroyed. Reports go to the page no
// faster than it evaluates them; meanwhile what waits per socket is bounded
// (platform/udp_socket.h) and beyond it the oldest are dropped.
//
// Threads: everything, actions and socket reports, runs on the main thread.
// Failures: ERROR results with the texts of the table below; send failures after the
// answer and datagrams of unknown sockets are only logged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/plugin.h"
#include "bridge/plugin_result.h"
#include "platform/udp_socket.h"

struct SocketConfig {
  int64_t socketID = 0;
  int64_t port = 0;
  bool isMulticast = false;
  bool isBroadcast = false;
  std::unique_ptr<NROUdpSocket> socketHandle;
  bool isBound = false;
};

class Dgram : public NROPlugin, public NROUdpSocketDelegate {
 public:
  void pluginInitialize() override;

  // Actions. Main thread.
  void create(const NROInvokedUrlCommand& command);
  void bind(const NROInvokedUrlCommand& command);
  void joinGroup(const NROInvokedUrlCommand& command);
  void leaveGroup(const NROInvokedUrlCommand& command);
  void send(const NROInvokedUrlCommand& command);
  void close(const NROInvokedUrlCommand& command);

  // The table key of an identifier: its decimal text.
  static std::string convertIDTokKey(int64_t socketID);
  // Lower-case hex, two digits a byte.
  static std::string hexEncode(const std::vector<uint8_t>& bytes);
  // Two characters at a time, each pair read as strtoul reads base 16 (leading blanks
  // skipped, stops at the first non-digit, no digits is 0), low 8 bits kept; an odd last
  // character is read alone.
  static std::vector<uint8_t> hexDecode(std::string_view text);

  // Socket reports. Main thread.
  void udpSocketDidReceiveData(NROUdpSocket& socket, const std::vector<uint8_t>& data, const std::string& host,
                               uint16_t port) override;
  void udpSocketDidDeliver(NROUdpSocket& socket, std::function<void()> next) override;
  void udpSocketDidSendDataWithTag(NROUdpSocket& socket, int64_t tag) override;
  void udpSocketDidNotSendDataWithTag(NROUdpSocket& socket, int64_t tag, const std::string& error) override;

  // The record for the identifier, or null. For tests.
  const SocketConfig* socketFor(int64_t socketID) const;

  NRO_PLUGIN_ACTIONS(Dgram, {"create", &Dgram::create}, {"bind", &Dgram::bind}, {"joinGroup", &Dgram::joinGroup},
                     {"leaveGroup", &Dgram::leaveGroup}, {"send", &Dgram::send}, {"close", &Dgram::close})

 private:
  // The open socket's record for argument 0, or null.
  SocketConfig* lookup(const NROInvokedUrlCommand& command);
  void answer(const NROInvokedUrlCommand& command, NROPluginResultPtr result);
  void answerError(const NROInvokedUrlCommand& command, std::string message);

  std::map<std::string, SocketConfig> sockets;
  int64_t tag = 0;
};
