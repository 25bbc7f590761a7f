#include "rpcguards.h"

#include <glog/logging.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <utility>

namespace zvrpc {

using apache::thrift::TException;
using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TBufferBase;
using apache::thrift::transport::TTransport;

namespace {

template <class Transport>
class BoundedBinaryProtocol : public TBinaryProtocolT<Transport> {
    using Base = TBinaryProtocolT<Transport>;

  public:
    explicit BoundedBinaryProtocol(std::shared_ptr<Transport> transport)
        : Base(transport, kStringLimit, kContainerLimit, false, true) {}

    uint32_t readMessageBegin_virt(std::string& name, TMessageType& type, int32_t& seqid) override {
        claimed_ = 0;
        return Base::readMessageBegin(name, type, seqid);
    }
    uint32_t readListBegin_virt(TType& elemType, uint32_t& size) override {
        const uint32_t n = Base::readListBegin(elemType, size);
        claim(size);
        return n;
    }
    uint32_t readSetBegin_virt(TType& elemType, uint32_t& size) override {
        const uint32_t n = Base::readSetBegin(elemType, size);
        claim(size);
        return n;
    }
    uint32_t readMapBegin_virt(TType& keyType, TType& valType, uint32_t& size) override {
        const uint32_t n = Base::readMapBegin(keyType, valType, size);
        claim(size);
        return n;
    }

  private:
    void claim(uint32_t size) {
        claimed_ += size;
        if (claimed_ > static_cast<uint64_t>(kContainerLimit)) {
            throw TProtocolException(TProtocolException::SIZE_LIMIT);
        }
    }

    uint64_t claimed_ = 0;
};

}  // namespace

std::shared_ptr<TProtocol> BoundedProtocolFactory::getProtocol(
    std::shared_ptr<TTransport> transport) {
    // The buffered transport's fast path, as the library's own factory takes it.
    if (auto buffered = std::dynamic_pointer_cast<TBufferBase>(transport)) {
        return std::make_shared<BoundedBinaryProtocol<TBufferBase>>(buffered);
    }
    return std::make_shared<BoundedBinaryProtocol<TTransport>>(transport);
}

ConnectionGuard::ConnectionGuard(std::shared_ptr<apache::thrift::TProcessor> inner)
    : inner_(std::move(inner)) {}

bool ConnectionGuard::process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                              void* connectionContext) {
    try {
        return inner_->process(in, out, connectionContext);
    } catch (const TException&) {
        throw;
    } catch (const std::exception& e) {
        LOG(ERROR) << "rpc connection closed: " << e.what();
        return false;
    }
}

}  // namespace zvrpc
