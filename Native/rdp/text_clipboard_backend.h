// The clipboard channel's host side for plain text only: what the server copies reaches the
// application through the clipboard callback; what the application copies is the shared local
// text. Everything to send goes as a ClipCommand on the session's queue, carried out by the
// session thread in its next loop turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Native/rdp/records.h"
#include "marlrdp-cliprdr/backend.h"

namespace corvane_rdp {

class TextClipboardBackend final : public marlrdp_cliprdr::CliprdrBackend {
 public:
  TextClipboardBackend(std::shared_ptr<SessionShared> shared, SendPtr ctx, CvrClipboardCallback on_clipboard,
                       std::chrono::steady_clock::time_point start);

  std::string debug_text() const override;
  std::string_view temporary_directory() override { return "."; }
  marlrdp_cliprdr::pdu::ClipboardGeneralCapabilityFlags client_capabilities() override { return {}; }
  void on_ready() override {}
  void on_request_format_list() override;
  void on_format_list_response(bool) override {}
  void on_process_negotiated_capabilities(marlrdp_cliprdr::pdu::ClipboardGeneralCapabilityFlags) override {}
  void on_remote_copy(std::span<const marlrdp_cliprdr::pdu::ClipboardFormat> formats) override;
  void on_format_data_request(marlrdp_cliprdr::pdu::FormatDataRequest request) override;
  void on_format_data_response(marlrdp_cliprdr::pdu::FormatDataResponse response) override;
  void on_file_contents_request(marlrdp_cliprdr::pdu::FileContentsRequest) override {}
  void on_file_contents_response(marlrdp_cliprdr::pdu::FileContentsResponse) override {}
  void on_remote_lock(std::uint32_t) override {}
  void on_remote_unlock(std::uint32_t) override {}
  void on_remote_file_list(std::span<const marlrdp_cliprdr::pdu::FileDescriptor>,
                           std::optional<std::uint32_t>) override {}
  void on_outgoing_locks_cleared(std::span<const std::uint32_t>) override {}
  void on_outgoing_locks_expired(std::span<const std::uint32_t>) override {}
  std::uint64_t now_ms() override;
  std::uint64_t elapsed_ms(std::uint64_t since) override;

  // The text of a data response in the format that was asked for: CF_UNICODETEXT as UTF-16LE,
  // CF_TEXT as 8-bit text (UTF-8 when it is valid UTF-8, else one character per byte); up to the
  // first NUL. Nothing for data that does not decode.
  static std::optional<std::string> response_text(const marlrdp_cliprdr::pdu::FormatDataResponse& response,
                                                  std::uint32_t format);

 private:
  void send(ClipCommand command) { shared_->clipboard.push(std::move(command)); }

  std::shared_ptr<SessionShared> shared_;  // tx (the clipboard-command queue) and local (the shared text)
  SendPtr ctx_;
  CvrClipboardCallback on_clipboard_;
  std::chrono::steady_clock::time_point start_;
  std::uint32_t requested_format_ = 13;  // the format of the latest paste request
};

}  // namespace corvane_rdp
