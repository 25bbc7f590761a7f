/*
 * Feeds hand-written message bytes, failing processors and link-filled folder trees to the three
 * guards of zvrpc and checks what each lets through. The protocol cases read from memory, and they
 * begin each message before reading its contents, because the bytes are consumed in order and
 * claims are counted per message. The connection guard is tried first by direct calls, then behind
 * a real server on a loopback socket that runs on its own thread. The folder cases build a
 * temporary tree and compare the text returned for each path with the protected folder expected to
 * hold it.
 */
#include <arpa/inet.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TTransportException.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <thread>

#include "outputguard.h"
#include "rpcguards.h"
#include "tempdir.h"

namespace {

using apache::thrift::TProcessor;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TBufferedTransportFactory;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TTransportException;

// Big-endian wire bytes, written by hand.
struct Wire {
    std::string bytes;
    Wire& u8(uint8_t v) {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    Wire& u32(uint32_t v) {
        // Sends the highest byte first, so 0x80010001 goes out as 80 01 00 01.
        for (int s = 24; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
        return *this;
    }
    // Writes the header of a Thrift binary call: a word joining version 0x8001 with message type
    // 1, the name's length, the name, and sequence id 1. What is appended next is read as the
    // message's contents.
    Wire& message(const std::string& name) {
        u32(0x80010001).u32(static_cast<uint32_t>(name.size()));
        bytes += name;
        return u32(1);
    }
    Wire& listHeader(uint8_t type, uint32_t count) { return u8(type).u32(count); }
};

// Gives a bounded protocol reading from a private copy of the bytes. COPY matters because callers
// pass members of temporary Wire objects, which are gone before the first read.
std::shared_ptr<TProtocol> over(const std::string& bytes) {
    auto buffer =
        std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                        static_cast<uint32_t>(bytes.size()), TMemoryBuffer::COPY);
    return zvrpc::BoundedProtocolFactory().getProtocol(buffer);
}

// True only when the read throws a protocol exception of type SIZE_LIMIT. A read that succeeds
// gives false, and an exception of another class passes through and fails the test, so running out
// of input can't be mistaken for a refusal.
bool sizeLimit(const std::function<void()>& read) {
    try {
        read();
    } catch (const TProtocolException& e) {
        return e.getType() == TProtocolException::SIZE_LIMIT;
    }
    return false;
}

TEST(BoundedProtocol, LimitsEachClaimAndAllClaimsOfOneMessage) {
    std::string name;
    TMessageType type;
    int32_t seq = 0;
    TType elem;
    uint32_t n = 0;

    // One list over the container limit.
    auto p = over(Wire().message("m").listHeader(12, 0x7FFFFFFF).bytes);
    p->readMessageBegin(name, type, seq);
    EXPECT_TRUE(sizeLimit([&] { p->readListBegin(elem, n); }));

    // A string over the string limit, and a message name read without the
    // version word (an HTTP request's first four bytes as its length).
    p = over(Wire().message("m").u32(2u << 20).bytes);
    p->readMessageBegin(name, type, seq);
    EXPECT_TRUE(sizeLimit([&] { p->readString(name); }));
    p = over("GET / HTTP/1.1\r\n");
    // "GET " reads as 0x47455420. Its top bit is clear, so it is taken as a name length of
    // 1195725856 and not as a version word.
    EXPECT_TRUE(sizeLimit([&] { p->readMessageBegin(name, type, seq); }));

    // Lists that are each within the limit but together over it.
    p = over(Wire().message("m").listHeader(12, 2).listHeader(12, 65535).bytes);
    p->readMessageBegin(name, type, seq);
    // This read stands outside sizeLimit because the first list must be accepted. Its 2 elements
    // plus the next 65535 make 65537, so only the sum can cause the refusal.
    p->readListBegin(elem, n);
    EXPECT_TRUE(sizeLimit([&] { p->readListBegin(elem, n); }));

    // The count starts again with every message.
    const std::string one = Wire().message("m").listHeader(12, 40000).bytes;
    p = over(one + one);
    // Both messages go through the same protocol object. Without a reset the second list would
    // bring the count to 80000, more than the 65537 refused above.
    for (int i = 0; i < 2; ++i) {
        p->readMessageBegin(name, type, seq);
        p->readListBegin(elem, n);
        EXPECT_EQ(n, 40000u);
    }
}

// A processor whose every message fails with the given exception.
class Throwing : public TProcessor {
  public:
    explicit Throwing(std::function<void()> fail) : fail_(std::move(fail)) {}
    bool process(std::shared_ptr<TProtocol>, std::shared_ptr<TProtocol>, void*) override {
        // Counted before the throw, so a failed message is counted too. The count is atomic
        // because the server thread raises it while the test thread reads it.
        ++calls;
        fail_();
        return true;
    }
    std::atomic<int> calls{0};

  private:
    std::function<void()> fail_;
};

TEST(ConnectionGuard, OtherExceptionsEndTheConnectionLibraryOnesPassOn) {
    auto in = over(" ");
    zvrpc::ConnectionGuard badAlloc(std::make_shared<Throwing>([] { throw std::bad_alloc(); }));
    // False from process tells the server to end this connection, so the bad_alloc must not come
    // out of the call.
    EXPECT_FALSE(badAlloc.process(in, in, nullptr));
    zvrpc::ConnectionGuard transport(
        std::make_shared<Throwing>([] { throw TTransportException("gone"); }));
    EXPECT_THROW(transport.process(in, in, nullptr), TTransportException);
}

// Without the guard a failed allocation leaves serve(); with it, one
// connection after the other is served.
TEST(ConnectionGuard, ServeGoesOnAfterAFailedAllocation) {
    auto inner = std::make_shared<Throwing>([] { throw std::bad_alloc(); });
    // Port 0 lets the system pick a free port. getPort stays 0 until the server thread is
    // listening, hence the wait of up to 500 times 10 ms below.
    auto socket = std::make_shared<TServerSocket>("127.0.0.1", 0);
    apache::thrift::server::TSimpleServer server(std::make_shared<zvrpc::ConnectionGuard>(inner),
                                                 socket,
                                                 std::make_shared<TBufferedTransportFactory>(),
                                                 std::make_shared<zvrpc::BoundedProtocolFactory>());
    std::atomic<bool> served{false};
    std::thread thread([&] {
        // An exception leaving a thread's function would terminate the whole test program. Caught
        // here, it shows up as served being true.
        try {
            server.serve();
        } catch (...) {
        }
        served = true;
    });
    for (int i = 0; i < 500 && socket->getPort() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(socket->getPort(), 0);
    for (int client = 1; client <= 3; ++client) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(socket->getPort()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // A server that has left serve() leaves the connection unanswered.
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        char byte;
        EXPECT_EQ(::read(fd, &byte, 1), 0);  // closed by the server
        ::close(fd);
        // One process call per connection: after the second client the count must be 2. Reading it
        // after the close makes sure the server has got that far.
        EXPECT_EQ(inner->calls, client);
        EXPECT_FALSE(served);
    }
    server.stop();
    // The thread uses server and served by reference, so it must end before they go out of scope.
    thread.join();
}

// A programmer's folder, a log folder and a folder of the client's own, with
// links between them.
TEST(ProtectedFolders, RefuseWritesThatLandInThemThroughAnyLink) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path root = dir.path();
    // prog2 begins with the same letters as prog, which shows up a check that compares paths as
    // plain text prefixes.
    for (const char* sub : {"prog/cfg", "logs", "out", "prog2"}) fs::create_directories(root / sub);
    for (const char* file :
         {"prog/console", "prog/cfg/flash_id.json", "logs/app.INFO.1", "out/ok.bin"}) {
        writeFileText((root / file).string(), "x");
    }
    // A relative target is resolved from the link's own folder, so "../prog/console" at
    // out/to_prog leads to prog/console. Links may be made before their targets exist, which the
    // chain and the loop rely on.
    const auto link = [&](const char* to, const char* at) { fs::create_symlink(to, root / at); };
    link("app.INFO.1", "logs/app.INFO");  // the latest-run link
    link("../prog/console", "out/to_prog");
    link("chain2", "out/chain1");
    link("../prog/new.bin", "out/chain2");  // leads to a file not there yet
    link("../prog", "out/progdir");
    link("../out/target.bin", "prog/outlink");  // in the folder, leading out
    link("loop2", "out/loop1");
    link("loop1", "out/loop2");
    // The expected text carries the resolved path, since the temporary folder may itself be
    // reached through a link.
    const std::string prog = "the programmer's folder " + fs::canonical(root / "prog").string();
    const std::string logs = "the programmer's log folder " + fs::canonical(root / "logs").string();
    // Given through a link, a folder is the folder it leads to.
    const zvrpc::ProtectedFolders folders(
        {{"the programmer's folder", (root / "out/progdir").string()},
         {"the programmer's log folder", (root / "logs").string()},
         {"nothing", ""}});
    // An empty second value means that no protected folder holds the path. For example, out/chain1
    // leads through chain2 to prog/new.bin and counts as inside although that file doesn't exist,
    // while prog/outlink counts because the link itself lies in prog. The loop has no final target
    // and gives the empty answer, and the entry with an empty folder path must match nothing.
    const std::pair<const char*, std::string> cases[] = {
        {"prog/console", prog},
        {"prog/cfg/flash_id.json", prog},
        {"prog/new.bin", prog},
        {"prog", prog},
        {"prog/", prog},
        {"out/../prog/console", prog},
        {"out/to_prog", prog},
        {"out/chain1", prog},
        {"out/progdir/console", prog},
        {"out/progdir/cfg/../x.bin", prog},
        {"prog/outlink", prog},
        {"logs/app.INFO", logs},
        {"logs/new.bin", logs},
        {"out/ok.bin", ""},
        {"out/new.bin", ""},
        {"out/missing/new.bin", ""},
        {"prog2/x.bin", ""},
        {"prog/../out/ok.bin", ""},
        {"out/loop1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(folders.holding((root / c.first).string()), c.second);
    }
}

}  // namespace
