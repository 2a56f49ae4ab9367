// The body of the session thread: connection sequence, TLS upgrade, CredSSP, then the active loop,
// reporting through the callbacks only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Native/rdp/records.h"
#include "marlrdp-cliprdr/backend.h"
#include "marlrdp-connector/config.h"

namespace corvane_rdp {

struct SessionArgs {
  std::string host;
  std::uint16_t port = 3389;
  std::string username;
  marlrdp_connector::SecretString password;
  std::optional<std::string> domain;
  std::uint16_t width = 1280, height = 1024;
  Callbacks callbacks;
  std::shared_ptr<SessionShared> shared;
  std::unique_ptr<marlrdp_cliprdr::CliprdrBackend> clipboard_backend;
};

// The connector configuration of a session (kept for every reactivation).
marlrdp_connector::Config session_config(const SessionArgs& args);

// Runs one session to its end; every outcome is reported through the state callback: exactly one
// CVR_STATE_CONNECTING first and exactly one CVR_STATE_ENDED, CVR_STATE_FAILED or
// CVR_STATE_ENDED_BY_SERVER last.
void run_session(SessionArgs args) noexcept;

}  // namespace corvane_rdp
