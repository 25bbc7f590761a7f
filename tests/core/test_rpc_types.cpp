#include <gtest/gtest.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>
#include <sstream>

#include "TolvarServices.h"

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

namespace {

template <typename T>
std::string text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

TEST(RpcTypesTest, DefaultsAndDebugText) {
    EXPECT_EQ(text(ImageInfo()),
              "ImageInfo(index=0, pattern=0, version=0, bin_size=0, check_sum=0, load_addr=0, "
              "run_addr=0, spi_access_mode=0, boot_config=0, comments=)");
    ExternalFlash ef;
    EXPECT_EQ(static_cast<int>(ef.type), 0);  // 0 is no value of ExternalFlashType
    EXPECT_EQ(ef.id, ExternalFlashId::ID0);
    for (const Signal* s : {&ef.cs, &ef.clk, &ef.mosi_io0, &ef.miso_io1, &ef.io2, &ef.io3}) {
        EXPECT_EQ(s->type, 0);
        EXPECT_EQ(s->pin, SignalPin::PIN0);
        EXPECT_EQ(s->mux, SignalMux::MUX0);
    }
    ConnPara cp;
    EXPECT_EQ(cp.baudate, 0);
    EXPECT_EQ(cp.deviceSN, 0);
    EXPECT_NE(text(cp).find("baudate=0, parity=0, dataBits=0, stopBits=0, FlowControl=0, Device="),
              std::string::npos);
    EXPECT_EQ(text(EfuseType::testmode), "testmode");
    EXPECT_EQ(text(static_cast<EfuseType::type>(7)), "7");
    EXPECT_EQ(text(SignalMux::MAX), "MAX");
    EXPECT_EQ(text(ExternalFlashId::MAX), "MAX");
}

TEST(RpcTypesTest, WireIdsFollowTheDefinition) {
    auto buf = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol proto(buf);
    OTPInfo otp;
    otp.operation = 2;
    otp.writeValue = "AB";
    otp.write(&proto);
    // First field: id 1, i16.
    std::string wire = buf->getBufferAsString();
    ASSERT_GE(wire.size(), 5u);
    EXPECT_EQ(static_cast<uint8_t>(wire[0]), TType::T_I16);
    EXPECT_EQ(wire[1], 0);
    EXPECT_EQ(wire[2], 1);
    OTPInfo back;
    back.read(&proto);
    EXPECT_EQ(back.operation, 2);
    EXPECT_EQ(back.writeValue, "AB");
    EXPECT_TRUE(back.__isset.writeValue);
}

class Handler : public TolvarServicesNull {
public:
    bool connect(const ConnType::type type, const ConnPara&) override {
        lastConnType = type;
        return true;
    }
    int lastConnType = -1;
};

struct Exchange {
    std::shared_ptr<TMemoryBuffer> in = std::make_shared<TMemoryBuffer>();
    std::shared_ptr<TMemoryBuffer> out = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol inProto{in};
    TBinaryProtocol outProto{out};
};

TEST(RpcProcessorTest, UnknownMethodGetsAnExceptionAndTheConnectionGoesOn) {
    auto handler = std::make_shared<Handler>();
    TolvarServicesProcessor processor(handler);
    Exchange x;
    x.inProto.writeMessageBegin("isConnected", TMessageType::T_CALL, 7);
    x.inProto.writeStructBegin("args");
    x.inProto.writeFieldStop();
    x.inProto.writeStructEnd();
    x.inProto.writeMessageEnd();
    EXPECT_TRUE(processor.process(
        std::make_shared<TBinaryProtocol>(x.in), std::make_shared<TBinaryProtocol>(x.out), nullptr));

    std::string name;
    TMessageType type;
    int32_t seq = 0;
    x.outProto.readMessageBegin(name, type, seq);
    EXPECT_EQ(name, "isConnected");
    EXPECT_EQ(type, TMessageType::T_EXCEPTION);
    EXPECT_EQ(seq, 7);
    TApplicationException ex;
    ex.read(&x.outProto);
    EXPECT_EQ(ex.getType(), TApplicationException::UNKNOWN_METHOD);
    EXPECT_STREQ(ex.what(), "Invalid method name: 'isConnected'");
}

TEST(RpcProcessorTest, FieldOfWrongTypeIsSkippedAndVoidResultsAreEmpty) {
    auto handler = std::make_shared<Handler>();
    TolvarServicesProcessor processor(handler);
    Exchange x;
    x.inProto.writeMessageBegin("connect", TMessageType::T_CALL, 1);
    x.inProto.writeStructBegin("args");
    x.inProto.writeFieldBegin("type", TType::T_STRING, 1);
    x.inProto.writeString(std::string("UART"));
    x.inProto.writeFieldEnd();
    x.inProto.writeFieldStop();
    x.inProto.writeStructEnd();
    x.inProto.writeMessageEnd();
    x.inProto.writeMessageBegin("setFlashSize", TMessageType::T_CALL, 2);
    x.inProto.writeStructBegin("args");
    x.inProto.writeFieldStop();
    x.inProto.writeStructEnd();
    x.inProto.writeMessageEnd();
    auto in = std::make_shared<TBinaryProtocol>(x.in);
    auto out = std::make_shared<TBinaryProtocol>(x.out);
    EXPECT_TRUE(processor.process(in, out, nullptr));
    EXPECT_EQ(handler->lastConnType, ConnType::SWD);
    EXPECT_TRUE(processor.process(in, out, nullptr));

    std::string name;
    TMessageType type;
    int32_t seq = 0;
    TolvarServices_connect_presult connectResult;
    bool ok = false;
    connectResult.success = &ok;
    x.outProto.readMessageBegin(name, type, seq);
    EXPECT_EQ(type, TMessageType::T_REPLY);
    connectResult.read(&x.outProto);
    x.outProto.readMessageEnd();
    EXPECT_TRUE(ok);

    x.outProto.readMessageBegin(name, type, seq);
    EXPECT_EQ(name, "setFlashSize");
    std::string structName;
    x.outProto.readStructBegin(structName);
    std::string fieldName;
    TType fieldType;
    int16_t id = 0;
    x.outProto.readFieldBegin(fieldName, fieldType, id);
    EXPECT_EQ(fieldType, TType::T_STOP) << "a void method's result record is empty";
}

TEST(RpcProcessorTest, ReplyOrExceptionMessagesEndTheConnection) {
    auto handler = std::make_shared<Handler>();
    TolvarServicesProcessor processor(handler);
    Exchange x;
    x.inProto.writeMessageBegin("getInfo", TMessageType::T_REPLY, 3);
    x.inProto.writeMessageEnd();
    EXPECT_FALSE(processor.process(std::make_shared<TBinaryProtocol>(x.in),
                                   std::make_shared<TBinaryProtocol>(x.out), nullptr));
    EXPECT_EQ(x.out->available_read(), 0u);
}

}  // namespace
