// A client and a server static channel joined in memory: every message either side returns is
// cut into 1600-byte chunks and fed to the other side, until neither has anything more to say.
// Header-only, so that the tests of the channels built on "drdynvc" can use it too.
//
//   dvc_test::Loopback link(std::make_unique<DrdynvcClient>(...), std::make_unique<DrdynvcServer>(...));
//   link.start();                                  // server first: capabilities, create, ...
//   link.to_client(link.server<DrdynvcServer>()->close_channel(id));
//   EXPECT_TRUE(link.errors.empty());
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marlrdp-svc/svc.h"

namespace dvc_test {

class Loopback {
public:
    Loopback(std::unique_ptr<marlrdp_svc::SvcProcessor> client, std::unique_ptr<marlrdp_svc::SvcProcessor> server)
        : client_(std::move(client)), server_(std::move(server)) {}

    // Both sides' start messages, the server's first.
    void start() {
        deliver(false, result_of(server_.start(), "server start"));
        deliver(true, result_of(client_.start(), "client start"));
    }
    void to_client(std::vector<marlrdp_svc::SvcMessage> messages) { deliver(false, std::move(messages)); }
    void to_server(std::vector<marlrdp_svc::SvcMessage> messages) { deliver(true, std::move(messages)); }
    void to_client(std::optional<marlrdp_svc::SvcMessage> message) { deliver(false, one(std::move(message))); }
    void to_server(std::optional<marlrdp_svc::SvcMessage> message) { deliver(true, one(std::move(message))); }

    template <typename T>
    T* client() {
        return client_.channel_processor_downcast_mut<T>();
    }
    template <typename T>
    T* server() {
        return server_.channel_processor_downcast_mut<T>();
    }

    // Every failed process call, as "client: [context] kind" or "server: ...".
    std::vector<std::string> errors;
    // Static-channel messages delivered to each side.
    std::size_t client_received = 0;
    std::size_t server_received = 0;

private:
    static std::vector<marlrdp_svc::SvcMessage> one(std::optional<marlrdp_svc::SvcMessage> message) {
        std::vector<marlrdp_svc::SvcMessage> out;
        if (message) out.push_back(std::move(*message));
        return out;
    }
    std::vector<marlrdp_svc::SvcMessage> result_of(marlrdp_svc::SvcResult r, const char* who) {
        if (!r) {
            errors.push_back(std::string(who) + ": " + r.error().to_string());
            return {};
        }
        return std::move(*r);
    }
    // from_client: the messages came from the client and go to the server.
    void deliver(bool from_client, std::vector<marlrdp_svc::SvcMessage> messages) {
        if (messages.empty()) return;
        auto chunks = marlrdp_svc::ChunkProcessor::chunkify(messages, marlrdp_svc::CHANNEL_CHUNK_LENGTH);
        if (!chunks) {
            errors.push_back(std::string(from_client ? "client" : "server") +
                             " chunkify: " + chunks.error().to_string());
            return;
        }
        auto& target = from_client ? server_ : client_;
        (from_client ? server_received : client_received) += messages.size();
        for (const auto& chunk : *chunks) {
            auto replies = result_of(target.process(chunk.written()), from_client ? "server" : "client");
            deliver(!from_client, std::move(replies));
        }
    }

    marlrdp_svc::StaticVirtualChannel client_;
    marlrdp_svc::StaticVirtualChannel server_;
};

}  // namespace dvc_test
