#pragma once

// What keeps one connection's input from taking the service down: bounded
// protocol reads, and a processor wrapper that ends the connection on an
// exception the library's connection runner would let out of serve().
#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <memory>

namespace zvrpc {

// Legitimate requests carry paths, short lists and at most 512-byte
// binaries; one message must not make the service allocate without bound.
constexpr int32_t kStringLimit = 1 << 20;
constexpr int32_t kContainerLimit = 65536;

// Binary protocol, strict read off (messages without the version word are
// taken), strict write on, with the string and container limits, and one
// more: the elements that all the lists, sets and maps of one message claim
// together stay within kContainerLimit. Each claimed element is constructed
// before it is read, so nested lists would otherwise let a byte or two of
// input claim a whole record of memory each.
class BoundedProtocolFactory : public apache::thrift::protocol::TProtocolFactory {
  public:
    std::shared_ptr<apache::thrift::protocol::TProtocol> getProtocol(
        std::shared_ptr<apache::thrift::transport::TTransport> transport) override;
};

// Passes the library's own exceptions on (the connection runner ends the
// connection and reports them); any other exception ends the connection
// here, with an ERROR line, instead of leaving serve().
class ConnectionGuard : public apache::thrift::TProcessor {
  public:
    explicit ConnectionGuard(std::shared_ptr<apache::thrift::TProcessor> inner);
    bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                 std::shared_ptr<apache::thrift::protocol::TProtocol> out,
                 void* connectionContext) override;

  private:
    std::shared_ptr<apache::thrift::TProcessor> inner_;
};

}  // namespace zvrpc
