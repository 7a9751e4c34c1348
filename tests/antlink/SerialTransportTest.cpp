/*
 * Tests the serial transport against a pseudo-terminal on real time. PtyRig runs the ANT serial
 * library on the slave path and a scripted FakeStick on the master, and waits are bounded by a 2 s
 * timeout that callbacks cut short by calling clock.notify(). The tests check that bytes a
 * terminal would interpret arrive unchanged, that a hangup becomes a single lost-stick report, and
 * that a read ends on stop, close or deadline. They also check the messages a failed open gives
 * and that unusual baud rates are set exactly as asked. A forked child that drops to uid and gid
 * 65534 shows what an unprivileged user is told.
 */
#include "antlink/SerialTransport.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "antlink/ANTDEFINES.h"
#include "antlink/AntMessages.h"
#include "antlink/AntSerialLibrary.h"
#include "antlink/SerialRate.h"
#include "tests/antlink/FakeStick.h"
#include "tests/antlink/Pty.h"

using namespace fota;
using namespace fota::ant;
using namespace fota::ant::testing;
using namespace std::chrono_literals;

namespace {

// The library on the slave side of a pty, a scripted stick on the master
// side, in real time (each step takes milliseconds). The stick reports a
// burst's start, so the library writes the rest at once instead of after
// its wait for that report.
struct PtyRig {
    static FakeStick::Script BurstStarting() {
        FakeStick::Script s;
        s.reportBurstStart = true;
        return s;
    }

    // Members are built in declaration order, so clock and pty exist before the stick takes the
    // master end. The library's opener opens the slave path at whatever baud ANT_Init passes it.
    PtyRig()
        : stick(clock, std::make_unique<PtyMasterEnd>(pty), BurstStarting()),
          lib(clock, [this](UCHAR, ULONG baud) {
              return SerialTransport::open(clock, pty.slavePath(), baud);
          }) {}

    // Returns false if ready has not become true within 2 s; the callbacks call clock.notify() so
    // the wait checks ready again.
    bool waitFor(const std::function<bool()>& ready) {
        return clock.waitFor(2s, ready) == WaitResult::Ready;
    }

    RealClock clock;
    Pty pty;
    FakeStick stick;
    AntSerialLibrary lib;
};

TEST(SerialPort, LibraryTalksToAStickOverAPtyWithEveryByteValueIntact) {
    PtyRig r;
    ASSERT_EQ(r.lib.ANT_Init(0, 57600, 0, 0), TRUE);
    EXPECT_EQ(r.lib.stickDescription(), r.pty.slavePath());
    EXPECT_FALSE(r.lib.isSimulated());

    ResponseBuffer response{};
    std::atomic<int> responses{0};
    // Counts response events and notifies the clock so the waitFor below wakes up when the key's
    // response arrives.
    r.lib.ANT_AssignResponseFunction(
        [&](UCHAR, UCHAR id) {
            if (id == MESG_RESPONSE_EVENT_ID) {
                ++responses;
                r.clock.notify();
            }
            return true;
        },
        response.data());
    // Drops the bytes ANT_Init sent, so the later comparison covers only the network key message
    // and the burst.
    r.stick.clear();
    const std::uint8_t key[8] = {0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45};
    EXPECT_EQ(r.lib.ANT_SetNetworkKey(0, key), TRUE);
    ASSERT_TRUE(r.waitFor([&] { return responses.load() == 1; }));
    EXPECT_EQ(response, (ResponseBuffer{0x00, 0x46, 0x00, 0x00}));

    // Bytes a cooked terminal would eat or change: XON/XOFF, interrupt,
    // CR/LF, erase, end of file.
    Bytes data(65 * 8);
    const std::uint8_t special[] = {0x11, 0x13, 0x03, 0x0A, 0x0D, 0x7F, 0x04, 0x1A, 0x00, 0xFF};
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The ten values repeat in turn, so each appears 52 times across the burst.
        data[i] = special[i % std::size(special)];
    }
    EXPECT_EQ(r.lib.ANT_SendBurstTransfer(0, data.data(), 65), TRUE);
    Bytes expected = networkKeyMessage(0, key);
    const Bytes burst = burstMessages(0, data);
    expected.insert(expected.end(), burst.begin(), burst.end());
    // Waits until at least the expected count has arrived, then requires the exact sequence, so
    // extra or altered bytes still fail.
    ASSERT_TRUE(r.waitFor([&] { return r.stick.bytes().size() >= expected.size(); }));
    EXPECT_EQ(r.stick.bytes(), expected);
    r.lib.ANT_Close();
}

TEST(SerialPort, APortThatHangsUpIsALostStick) {
    PtyRig r;
    ASSERT_EQ(r.lib.ANT_Init(0, 57600, 0, 0), TRUE);
    std::atomic<int> lost{0};
    r.lib.setStickLostHandler([&] {
        ++lost;
        r.clock.notify();
    });
    // Closing the master end makes the slave side hang up, which the library must report as a lost
    // stick.
    r.pty.closeMaster();
    ASSERT_TRUE(r.waitFor([&] { return lost.load() == 1; }));
    EXPECT_TRUE(r.lib.stickLost());
    EXPECT_EQ(r.lib.ANT_SendAcknowledgedData(0, Bytes(8).data()), FALSE);
    const auto start = std::chrono::steady_clock::now();
    r.lib.ANT_Close();
    // Close must not hang on the dead port.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Still exactly one report: sending and closing after the loss add none.
    EXPECT_EQ(lost, 1);
}

// A read ends for a stop request, close() or its deadline, whichever comes.
TEST(SerialPort, ReadEndsOnStopCloseOrDeadline) {
    struct Case {
        const char* what;
        Duration deadlineIn;  // from now; kForever for none
        bool stop;
        bool close;
        long result;
    } cases[] = {
        {"deadline", 30ms, false, false, 0},
        {"stop request", kForever, true, false, 0},
        {"close", kForever, false, true, -1},
    };
    RealClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh pty because the close case leaves its port closed.
        Pty pty;
        auto opened = SerialTransport::open(clock, pty.slavePath(), 57600);
        ASSERT_TRUE(opened.transport) << opened.error;
        ByteTransport& port = *opened.transport;
        std::stop_source stop;
        std::atomic<bool> fired{false};
        // The trigger fires at 20 ms, before the 30 ms deadline; in the deadline case it only sets
        // fired.
        std::thread trigger([&] {
            std::this_thread::sleep_for(20ms);
            fired = true;
            if (c.stop) {
                stop.request_stop();
            }
            if (c.close) {
                port.close();
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const Duration deadline = c.deadlineIn == kForever ? kForever : clock.now() + c.deadlineIn;
        std::uint8_t buffer[16];
        EXPECT_EQ(port.read(buffer, stop.get_token(), deadline), c.result);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.deadlineIn == kForever) {
            // A read with no deadline must have lasted until the trigger, since nothing else could
            // end it.
            EXPECT_TRUE(fired);  // nothing else ended it
        } else {
            EXPECT_GE(took, c.deadlineIn);
        }
        EXPECT_LT(took, 1s);
        // Joined before the port and pty go out of scope, because the thread refers to both.
        trigger.join();
    }
}

// The first open holds the slave, which is what produces the "in use" case.
TEST(SerialPort, OpenSaysWhatWentWrong) {
    RealClock clock;
    Pty pty;
    const auto file = std::filesystem::temp_directory_path() / "fota-serial-test-file";
    std::ofstream(file) << "not a port";
    auto first = SerialTransport::open(clock, pty.slavePath(), 57600);
    ASSERT_TRUE(first.transport) << first.error;

    struct Case {
        const char* what;
        std::string path;
        std::uint32_t baud;
        std::string error;
    } cases[] = {
        {"missing", "/nonexistent/ttyUSB9", 57600,
         "cannot open /nonexistent/ttyUSB9: No such file or directory"},
        {"not a terminal", file.string(), 57600,
         "cannot use " + file.string() + ": not a serial port"},
        {"already in use", pty.slavePath(), 57600,
         "cannot use " + pty.slavePath() + ": in use by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = SerialTransport::open(clock, c.path, c.baud);
        EXPECT_FALSE(opened.transport);
        EXPECT_EQ(opened.error, c.error);
    }
    // Released before the rate check so that baud 0 is the only reason that open fails.
    first.transport.reset();
    auto noRate = SerialTransport::open(clock, pty.slavePath(), 0);
    EXPECT_FALSE(noRate.transport);
    EXPECT_EQ(noRate.error, "cannot use " + pty.slavePath() + ": unsupported baud rate 0");
    std::filesystem::remove(file);
}

// Rates with a termios constant and without one (50000, 250000) alike: the
// port holds exactly the rate asked for.
TEST(SerialPort, OpensAtAnyRateTheKernelHoldsAsAsked) {
    RealClock clock;
    Pty pty;
    for (const std::uint32_t rate : {57600u, 115200u, 50000u, 250000u, 1200u}) {
        SCOPED_TRACE(rate);
        // Each transport is released at the end of its iteration, so the next rate opens a free
        // port.
        auto opened = SerialTransport::open(clock, pty.slavePath(), rate);
        ASSERT_TRUE(opened.transport) << opened.error;
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);  // root passes the port's exclusive mode
        EXPECT_EQ(currentBaudrate(fd), rate);
        ::close(fd);
    }
}

// What opening a port says to a user without root's rights (nobody, no
// groups): root passes permission checks and the exclusive mode, a user
// does not. Run in a child process that gives up root.
// plain: a bare open(), as a terminal program that takes no lock does it.
std::string OpenAsNobody(const std::string& path, bool plain = false) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        // Groups and gid are dropped before uid, because once root is given up the gid can no
        // longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            text = "cannot become nobody";
        } else if (plain) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            text = fd >= 0 ? "opened" : std::strerror(errno);
        } else {
            RealClock clock;
            auto opened = SerialTransport::open(clock, path, 57600);
            text = opened.transport ? "opened" : opened.error;
        }
        [[maybe_unused]] const ssize_t n = ::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The loop stops at end of file, which comes only after the child has exited and the parent
    // has closed its own write end. A child whose write failed yields an empty string.
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

TEST(SerialPort, AUserIsToldTheGroupOrThatAnotherProgramHoldsThePort) {
    // Changing a node's mode or owner and switching user both need root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    RealClock clock;
    {
        SCOPED_TRACE("no permission: the node, its group, the command, a new login");
        Pty pty;
        // With mode 0600 and root as owner, nobody fails the permission check, and the message
        // must explain the group and the new login.
        ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
        EXPECT_EQ(OpenAsNobody(pty.slavePath()),
                  "cannot open " + pty.slavePath() + ": Permission denied: " + pty.slavePath() +
                      " is open to the group dialout: add your user to it with 'sudo usermod "
                      "-aG dialout $USER', then log out and in again (a new login is needed "
                      "before the group counts; the udev rule for ANT sticks must be installed, "
                      "see the README)");
    }
    {
        SCOPED_TRACE("held by a program that takes no lock: exclusive mode");
        Pty pty;
        // Owning the node removes the permission obstacle, so only the first open's exclusive mode
        // can stop nobody: a plain open gets EBUSY's text.
        ASSERT_EQ(::chown(pty.slavePath().c_str(), 65534, 65534), 0);
        auto first = SerialTransport::open(clock, pty.slavePath(), 57600);
        ASSERT_TRUE(first.transport) << first.error;
        EXPECT_EQ(OpenAsNobody(pty.slavePath(), /*plain=*/true), "Device or resource busy");
        EXPECT_EQ(OpenAsNobody(pty.slavePath()),
                  "cannot use " + pty.slavePath() + ": in use by another program");
        first.transport.reset();  // gives the exclusive mode up
        // With the exclusive mode given up, both kinds of open succeed as nobody.
        EXPECT_EQ(OpenAsNobody(pty.slavePath(), /*plain=*/true), "opened");
        EXPECT_EQ(OpenAsNobody(pty.slavePath()), "opened");
    }
}

}  // namespace
