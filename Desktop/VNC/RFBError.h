#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::vnc {

// The error of the whole VNC client. Its localized description is the text the user sees as the
// session's failure or disconnection reason. Two errors are equal when case and payload are equal.
struct RFBError {
  enum class Kind {
    connectFailed,         // text
    protocolError,         // text
    unsupportedVersion,    // text
    noCommonSecurity,      // security-type numbers
    authFailed,            // optional server reason
    tlsFailed,             // text
    tooLarge,              // what was too large
    certificateChanged,    // host
    closedByPeer,
    authRequiresPassword,
    authRequiresUsername,
  };

  Kind kind = Kind::closedByPeer;
  // The text payload (the host for certificateChanged, the reason for authFailed); absent for the
  // cases without one and for authFailed without a reason.
  std::optional<QString> text;
  // The payload of noCommonSecurity.
  std::vector<uint8_t> types;

  static RFBError connectFailed(QString text) { return {Kind::connectFailed, std::move(text), {}}; }
  static RFBError protocolError(QString text) { return {Kind::protocolError, std::move(text), {}}; }
  static RFBError unsupportedVersion(QString text) { return {Kind::unsupportedVersion, std::move(text), {}}; }
  static RFBError noCommonSecurity(std::vector<uint8_t> types) { return {Kind::noCommonSecurity, std::nullopt, std::move(types)}; }
  static RFBError authFailed(std::optional<QString> reason = std::nullopt) { return {Kind::authFailed, std::move(reason), {}}; }
  static RFBError tlsFailed(QString text) { return {Kind::tlsFailed, std::move(text), {}}; }
  static RFBError tooLarge(QString what) { return {Kind::tooLarge, std::move(what), {}}; }
  static RFBError certificateChanged(QString host) { return {Kind::certificateChanged, std::move(host), {}}; }
  static RFBError closedByPeer() { return {Kind::closedByPeer, std::nullopt, {}}; }
  static RFBError authRequiresPassword() { return {Kind::authRequiresPassword, std::nullopt, {}}; }
  static RFBError authRequiresUsername() { return {Kind::authRequiresUsername, std::nullopt, {}}; }

  // The localized text shown to the user (Korean keys resolved through platform::tr).
  QString localizedDescription() const;

  bool operator==(const RFBError&) const = default;
};

}  // namespace corvane::vnc
