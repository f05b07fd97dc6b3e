// The host's side of the tools' camera requests: each request reaches the camera with the values
// the client sent, and a malformed one is refused before the camera is asked.
#include "tools/devhost/camera_side.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ipc/wire.h"

namespace devhost {
namespace {

// Records what it was asked and answers with fixed values.
class RecordingCamera final : public CameraSide {
  public:
    // Each method counts its call in asked, so a test can show whether the camera was reached.
    NTSTATUS Facts(CameraFacts* facts) override {
        ++asked;
        facts->chipId = 0x08;
        facts->sensorName = "OV7670";
        facts->notificationCounter = 3;
        return STATUS_SUCCESS;
    }
    // Records the value passed in for reads and writes alike, then overwrites it with 0x77, so the
    // reply shows what the camera answered rather than an echo of the request.
    NTSTATUS AccessRegister(UCHAR reg, UCHAR* value, bool read) override {
        ++asked;
        lastRegister = reg;
        lastRead = read;
        lastValue = *value;
        *value = 0x77;
        return STATUS_SUCCESS;
    }
    // Indexes from 18 up are refused, which lets a test see the camera's status carried into the
    // answer.
    NTSTATUS UserSetting(ULONG index, std::optional<ULONG> set, ULONG* value) override {
        ++asked;
        lastIndex = index;
        lastSet = set;
        *value = 11;
        return index < 18 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    NTSTATUS Loops(LoopReport* report) override {
        ++asked;
        report->sequence = 42;
        return STATUS_SUCCESS;
    }

    int asked = 0;
    UCHAR lastRegister = 0;
    bool lastRead = false;
    UCHAR lastValue = 0;
    ULONG lastIndex = 0;
    // Empty when the request only read the setting, so a read stays distinct from a set to 0.
    std::optional<ULONG> lastSet;
};

// Builds a setting request as these tests send it: tag 3, then the index as U32, the set flag as
// one byte, and the value as U32.
std::vector<std::uint8_t> Setting(ULONG index, bool set, ULONG value) {
    ipc::Writer request(3, 0);
    request.U32(index).U8(set ? 1 : 0).U32(value);
    return request.Message();
}

TEST(CameraSideTest, RequestsReachTheCameraAsSent) {
    RecordingCamera camera;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::vector<std::uint8_t> reply;

    // A register request: register 0x20, then 0 as the read flag (so a write), then 0x5A. The
    // reply holds only the byte the camera gave back.
    ipc::Writer reg(2, 0);
    reg.U8(0x20).U8(0).U8(0x5A);
    ASSERT_TRUE(ServeCameraRequest(&camera, reg.Message(), &status, &reply));
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(camera.lastRegister, 0x20);
    EXPECT_FALSE(camera.lastRead);
    EXPECT_EQ(camera.lastValue, 0x5A);
    ipc::Reader answer(reply);
    EXPECT_EQ(answer.U8(), 0x77);
    EXPECT_TRUE(answer.Done());

    // A read of a setting is not a set to 0.
    ASSERT_TRUE(ServeCameraRequest(&camera, Setting(4, false, 0), &status, &reply));
    // An index of 99 is not refused by ServeCameraRequest itself; it reaches the camera, and the
    // camera's refusal becomes the status.
    EXPECT_EQ(camera.lastIndex, 4u);
    EXPECT_FALSE(camera.lastSet.has_value());
    ASSERT_TRUE(ServeCameraRequest(&camera, Setting(5, true, 0), &status, &reply));
    EXPECT_EQ(camera.lastSet, std::optional<ULONG>(0));
    // The camera's refusal is the answer's status.
    ASSERT_TRUE(ServeCameraRequest(&camera, Setting(99, true, 1), &status, &reply));
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);

    // A tag-1 request with no body asks for the facts. The reply carries the chip id 0x08, two
    // bytes skipped here, the sensor name as text, a skipped U32, then the notification counter 3,
    // and nothing after it.
    ASSERT_TRUE(ServeCameraRequest(&camera, ipc::Writer(1, 0).Message(), &status, &reply));
    ipc::Reader facts(reply);
    EXPECT_EQ(facts.U8(), 0x08);
    facts.U8();
    facts.U8();
    EXPECT_EQ(facts.Text(), "OV7670");
    facts.U32();
    EXPECT_EQ(facts.U32(), 3u);
    EXPECT_TRUE(facts.Done());
}

TEST(CameraSideTest, MalformedRequestsAreRefusedBeforeTheCamera) {
    RecordingCamera camera;
    ipc::Writer unknown(9, 0);
    ipc::Writer shortRegister(2, 0);
    shortRegister.U8(0x20).U8(1);
    ipc::Writer longFacts(1, 0);
    longFacts.U32(0);
    std::vector<std::uint8_t> truncated = Setting(1, true, 5);
    truncated.pop_back();
    // No bytes, three raw bytes, an unknown tag 9, a register request missing its value byte, a
    // facts request with four extra bytes, and a setting request one byte short.
    const std::vector<std::uint8_t> cases[] = {
        {}, {1, 0, 0}, unknown.Message(), shortRegister.Message(), longFacts.Message(), truncated,
    };
    for (const std::vector<std::uint8_t>& request : cases) {
        NTSTATUS status = STATUS_SUCCESS;
        std::vector<std::uint8_t> reply;
        EXPECT_FALSE(ServeCameraRequest(&camera, request, &status, &reply))
            << request.size() << " bytes";
    }
    // A count of zero shows that each request was checked completely before the camera was asked.
    EXPECT_EQ(camera.asked, 0);
}

TEST(CameraSideTest, WithoutACameraTheDeviceIsNotConnected) {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<std::uint8_t> reply = {1};
    // With no camera the request is still answered, true, with STATUS_DEVICE_NOT_CONNECTED; the
    // reply filled with {1} beforehand must come back empty.
    ASSERT_TRUE(ServeCameraRequest(nullptr, ipc::Writer(4, 0).Message(), &status, &reply));
    EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(reply.empty());
}

}  // namespace
}  // namespace devhost
