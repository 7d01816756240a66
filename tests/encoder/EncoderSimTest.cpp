/*
 * Runs the encodersim program and the rvk7400 library side by side and checks that both act on one
 * simulated encoder. Each test copies the two binaries into its own folder, loads the library from
 * there and starts the program as a child process; the state file encodersim.db in that folder is
 * what they share. A test typically prepares the device with a command, calls the library through
 * RVK, then compares results, status text or journal. An account must exist before
 * SetConfiguration succeeds, and cards can be written only after that. Two upgrade tests create an
 * old state file before either side opens one.
 */
#include "common/Gbk.h"
#include "hostwire/rvk7400.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// ExitCode stays -1 when the fork fails or the program is ended by a signal. A normal exit gives 0
// to 255, so the two can't be confused.
struct ProgramResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs a program (no shell) with its output captured in files of folder.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& folder)
{
    // The names are fixed per folder and each run truncates the files, so two runs in one folder
    // must not overlap.
    const std::filesystem::path out = folder / "program.out", err = folder / "program.err";
    // These pointers refer to the strings in args, which stay alive until the exec; execv wants
    // non-const pointers but doesn't change the text.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child redirects its output and becomes the program. execv doesn't search PATH, so args
    // must start with a path to the executable. Exit code 127 is reached only when the exec fails,
    // and _exit keeps the child from running the test program's destructors or flushing its copied
    // buffers.
    if (pid == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramResult result;
    int status = 0;
    // Waiting comes before reading, so the files hold the program's complete output.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    result.Out = ReadBytes(out);
    result.Err = ReadBytes(err);
    return result;
}

// One loaded copy of the library, with its nine functions.
class Library {
public:
    // RTLD_NOW resolves the library's function references here, so an unresolved one shows up as a
    // load error and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup
    // for other libraries. When the constructor throws, the destructor doesn't run, so dlclose
    // never gets a null handle.
    explicit Library(const std::filesystem::path& file) : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_)
            throw std::runtime_error(::dlerror());
    }
    // Function pointers obtained from Get must not be used after this.
    ~Library() { ::dlclose(handle_); }
    // A copy would close the same handle a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Function is a function type such as decltype(::ReadCard), so calls through the result are
    // checked against the header's declaration. dlsym knows nothing of types; RVK takes type and
    // name from the same word, which keeps them in step.
    template <typename Function>
    Function* Get(const char* name) const
    {
        void* symbol = ::dlsym(handle_, name);
        if (!symbol)
            throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<Function*>(symbol);
    }

private:
    void* handle_;
};

// The loaded copy's function of that name (decltype only: the test program
// links no encoder library).
#define RVK(name) lib->Get<decltype(::name)>(#name)

// Used for the account that Connect creates. The journal test also searches the state file for
// this text, so it must not be something that occurs there for another reason.
constexpr const char* Password = "740913";

// Gives each test an empty device, a library without a connection and short helpers for both
// sides. Members are destroyed in reverse order, so the library is unloaded before its folder's
// object goes away.
class EncoderSimTest : public ::testing::Test {
protected:
    EncoderSimTest()
    {
        // No state file is copied along, so the device starts from its defaults, a blank card and
        // no accounts, unless the test writes a state file first.
        std::filesystem::copy_file(ENCODERSIM_PATH, dir / "encodersim");
        std::filesystem::copy_file(RVK7400_PATH, dir / "librvk7400.so");
        lib = std::make_unique<Library>(dir / "librvk7400.so");
    }

    // Runs one encodersim command to its end and returns its output. The full path goes in front
    // because RunProgram needs it as the first argument.
    ProgramResult Sim(std::vector<std::string> args)
    {
        args.insert(args.begin(), (dir / "encodersim").string());
        return RunProgram(args, dir.Path());
    }

    // The account has to be stored first, as SetConfiguration refuses an unknown user. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    void Connect()
    {
        ASSERT_EQ(Sim({"account", "TarvoTest", Password}).ExitCode, 0);
        ASSERT_TRUE(RVK(SetConfiguration)("localhost", "TarvoTest", Password));
    }

    // Turns the status command's key=value lines into a map. A key that isn't printed reads as an
    // empty string through [], so a test that must tell absent from empty uses count.
    std::map<std::string, std::string> Status()
    {
        std::map<std::string, std::string> values;
        std::istringstream lines(Sim({"status"}).Out);
        // The split is at the first '=', so a value may contain more of them: "a=b=c" gives key
        // "a" and value "b=c".
        for (std::string line; std::getline(lines, line);)
            values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        return values;
    }

    // The code and (GBK) message of the library's status.
    std::pair<std::int32_t, std::string> ErrorStatus()
    {
        std::int32_t code = -1;
        char message[RvkMessageSize];
        // The filler shows whether the library wrote a terminator: without one, strnlen stops at
        // the buffer's end and the returned text keeps its X characters, so a comparison fails
        // instead of reading past the array.
        std::memset(message, 'X', sizeof message);
        RVK(GetErrorStatus)(&code, message);
        return {code, std::string(message, ::strnlen(message, sizeof message))};
    }

    // Returns only the text and drops the function's result. An empty string therefore means that
    // the library stored a terminator at the start; an untouched buffer would come back as a row
    // of X.
    std::string SerialAfterEncode()
    {
        char serial[RvkSerialSize];
        std::memset(serial, 'X', sizeof serial);
        RVK(GetCardSnrAfterEncode)(serial);
        return std::string(serial, ::strnlen(serial, sizeof serial));
    }

    // Room names are written as UTF-8 in the tests and converted to the GBK that the library
    // takes. The times are fixed, and later checks of card contents and journal lines repeat these
    // exact values.
    bool Encode(const std::string& roomUtf8)
    {
        return RVK(EncodeCard)(Utf8ToGbk(roomUtf8).c_str(), "2026-03-01 14:00", "2026-03-03 12:00", "", "");
    }

    // Must stay declared before lib: the library is loaded from a file in this folder.
    TempDir dir;
    std::unique_ptr<Library> lib;
};

TEST_F(EncoderSimTest, ExportsExactlyTheNineFunctions)
{
    // With these options nm lists only dynamic symbols that the library itself defines, each as
    // address, type and name. A helper function exported by accident would appear here too.
    const ProgramResult nm = RunProgram({"/usr/bin/nm", "-D", "--defined-only", (dir / "librvk7400.so").string()},
                                        dir.Path());
    ASSERT_EQ(nm.ExitCode, 0) << nm.Err;
    std::set<std::string> names;
    std::istringstream lines(nm.Out);
    for (std::string address, type, name; lines >> address >> type >> name;)
        names.insert(name);
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"CancelCard", "ConnectionType", "EncodeCard", "GetCardSnrAfterEncode",
                                            "GetDllVersion", "GetErrorStatus", "ReadCard", "RenewGuestInfo",
                                            "SetConfiguration"}));
}

TEST_F(EncoderSimTest, CommandsAndExitCodes)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // The cases run in this order on one device, so later ones meet the state left by earlier
    // ones. Exit code 2 stands for a command line that can't be accepted: unknown command or
    // function, wrong number of arguments, or a value out of range. A delay of 0 and an empty
    // serial are accepted, while a failure count of 0 is not.
    const Case cases[] = {
        {{"status"}, 0},
        {{"card", "none"}, 0},
        {{"card", "blank"}, 0},
        {{"fail", "EncodeCard", "5", "坏卡"}, 0},
        {{"fail", "ReadCard", "-3", "x", "4"}, 0},
        {{"serial", "000123"}, 0},
        {{"serial", ""}, 0},
        {{"delay", "ReadCard", "10"}, 0},
        {{"delay", "ReadCard", "0"}, 0},
        {{"journal"}, 0},
        {{"reset"}, 0},
        {{"account", "someone", "secret"}, 0},
        {{}, 2},
        {{"bogus"}, 2},
        {{"status", "extra"}, 2},
        {{"card"}, 2},
        {{"card", "written"}, 2},
        {{"fail", "Beep", "5", "x"}, 2},
        {{"fail", "EncodeCard", "five", "x"}, 2},
        {{"fail", "EncodeCard", "5"}, 2},
        {{"fail", "EncodeCard", "5", "x", "0"}, 2},
        {{"fail", "EncodeCard", "5", "x", "2", "more"}, 2},
        {{"fail", "EncodeCard", "5", "\xB0\xA1"}, 2},  // not UTF-8
        {{"serial"}, 2},
        {{"delay", "ReadCard"}, 2},
        {{"delay", "ReadCard", "-1"}, 2},
        {{"delay", "Nothing", "5"}, 2},
        {{"journal", "all"}, 2},
        {{"reset", "now"}, 2},
        {{"account"}, 2},
    };
    for (const Case& c : cases) {
        // The joined arguments name the failing case in the test output.
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        const ProgramResult result = Sim(c.args);
        EXPECT_EQ(result.ExitCode, c.exitCode) << result.Err;
        // A usage error must also explain itself on standard error, not just through the exit
        // code.
        if (c.exitCode == 2) {
            EXPECT_THAT(result.Err, HasSubstr("usage:"));
        }
    }
}

TEST_F(EncoderSimTest, AccountWithoutPasswordTakesTheInstallationsDefault)
{
    EXPECT_EQ(Sim({"account", "TarvoTest"}).ExitCode, 1);  // no Install.ini yet
    // The same command now succeeds, so the password is looked up when the command runs, in the
    // folder of the program. The default replaces no other value: the usual Password is refused
    // next, and only the one from the file is accepted.
    WriteBytes(dir / "Install.ini", "[Install]\r\nLockDbPassword=s3cret\r\n");
    ASSERT_EQ(Sim({"account", "TarvoTest"}).ExitCode, 0);
    EXPECT_FALSE(RVK(SetConfiguration)("localhost", "TarvoTest", Password));
    EXPECT_TRUE(RVK(SetConfiguration)("localhost", "TarvoTest", "s3cret"));
    // The state file keeps no password in the clear.
    EXPECT_THAT(ReadBytes(dir / "encodersim.db"), Not(HasSubstr("s3cret")));
}

// The password the site set with lockgated --set-lock-password, given to
// the stand-in without showing in the process list.
TEST_F(EncoderSimTest, AccountPasswordFromStandardInput)
{
    // The argument after the script becomes $0 in sh, which hands over the program's path without
    // quoting it into the script. The exit code of a pipeline is that of its last command, here
    // encodersim. printf sends a carriage return and a line feed after the password, and neither
    // may become part of it.
    const ProgramResult result = RunProgram(
        {"/bin/sh", "-c", "printf 'n3w-pass\\r\\n' | \"$0\" account TarvoTest -", (dir / "encodersim").string()}, dir.Path());
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_TRUE(RVK(SetConfiguration)("localhost", "TarvoTest", "n3w-pass"));
    // The dash is a request to read standard input, so it must not have been stored as the
    // password itself.
    EXPECT_FALSE(RVK(SetConfiguration)("localhost", "TarvoTest", "-"));
}

TEST_F(EncoderSimTest, CardLifecycleIsSharedWithEncodersim)
{
    // Asking for the status before any library call shows that a new device starts with a blank
    // card.
    EXPECT_EQ(Status()["card"], "blank");
    Connect();
    // A renewal for a room without cards succeeds, and the card written after it is valid.
    ASSERT_TRUE(RVK(RenewGuestInfo)(Utf8ToGbk("东101").c_str()));
    ASSERT_TRUE(Encode("东101"));
    EXPECT_EQ(SerialAfterEncode(), "0000000001");
    EXPECT_EQ(ErrorStatus(), std::make_pair(0, Utf8ToGbk("操作成功")));

    char room[RvkRoomSize], checkIn[RvkTimeSize], checkOut[RvkTimeSize];
    std::int32_t state = -1;
    ASSERT_TRUE(RVK(ReadCard)(room, checkIn, checkOut, &state));
    EXPECT_EQ(std::string(room), Utf8ToGbk("东101"));
    EXPECT_EQ(std::string(checkIn), "2026-03-01 14:00");
    EXPECT_EQ(std::string(checkOut), "2026-03-03 12:00");
    // Reading the card doesn't disturb the serial of the last write.
    EXPECT_EQ(SerialAfterEncode(), "0000000001");

    // Both sides must agree on the card: the room reads as GBK through the library and as UTF-8 in
    // the program's output.
    auto status = Status();
    EXPECT_EQ(status["card"], "written");
    EXPECT_EQ(status["serial"], "0000000001");
    EXPECT_EQ(status["room"], "东101");
    EXPECT_EQ(status["begin"], "2026-03-01 14:00");
    EXPECT_EQ(status["end"], "2026-03-03 12:00");
    EXPECT_EQ(status["state"], "valid");

    // A written card can be written again; each card gets a new serial.
    ASSERT_TRUE(Encode("东101"));
    EXPECT_EQ(SerialAfterEncode(), "0000000002");
    // A renewal makes the room's earlier cards invalid: only a forced cancel
    // goes through then.
    ASSERT_TRUE(RVK(RenewGuestInfo)(Utf8ToGbk("东101").c_str()));
    EXPECT_EQ(Status()["state"], "superseded");
    // The argument chooses between a plain cancel (0) and a forced one (1). The plain one is
    // refused with code 5 because the renewal superseded the card, and the refusal leaves the card
    // as it was for the forced call.
    EXPECT_FALSE(RVK(CancelCard)(0));
    EXPECT_EQ(ErrorStatus().first, 5);
    EXPECT_TRUE(RVK(CancelCard)(1));
    EXPECT_EQ(Status()["state"], "cancelled");

    // The card taken away by encodersim is gone for the library too.
    ASSERT_EQ(Sim({"card", "none"}).ExitCode, 0);
    // The library's connection is still there, so code 3 comes from the missing card and not from
    // the login.
    EXPECT_FALSE(Encode("102"));
    EXPECT_EQ(ErrorStatus(), std::make_pair(3, Utf8ToGbk("编码器上没有卡")));
}

TEST_F(EncoderSimTest, FailuresAndTheirStatus)
{
    // One account serves all cases; each case then sets its own card and connection before its
    // call.
    ASSERT_EQ(Sim({"account", "TarvoTest", Password}).ExitCode, 0);
    struct Case {
        const char* name;
        const char* card;  // what encodersim puts on the encoder first
        bool connect;
        std::function<bool()> call;
        std::int32_t code;
    };
    // The codes seen here are 1 for no connection, 2 for a refused login, 3 for no card, 4 for a
    // blank card and 6 for an unusable argument. The bad time "2026-3-1 14:00" lacks the leading
    // zeros of month and day. Even a forced cancel can't work on a blank card.
    const Case cases[] = {
        {"wrong password", "blank", false,
         [this] { return RVK(SetConfiguration)("localhost", "TarvoTest", "wrong"); }, 2},
        {"unknown user", "blank", false,
         [this] { return RVK(SetConfiguration)("localhost", "nobody", Password); }, 2},
        {"encode without a connection", "blank", false, [this] { return Encode("101"); }, 1},
        {"renew without a connection", "blank", false,
         [this] { return RVK(RenewGuestInfo)("101"); }, 1},
        {"encode without a card", "none", true, [this] { return Encode("101"); }, 3},
        {"encode with a bad time", "blank", true,
         [this] { return RVK(EncodeCard)("101", "2026-3-1 14:00", "2026-03-03 12:00", "", ""); },
         6},
        {"encode without a room", "blank", true, [this] { return Encode(""); }, 6},
        {"read without a card", "none", true,
         [this] {
             char r[RvkRoomSize], i[RvkTimeSize], o[RvkTimeSize];
             std::int32_t s;
             return RVK(ReadCard)(r, i, o, &s);
         },
         3},
        {"read a blank card", "blank", true,
         [this] {
             char r[RvkRoomSize], i[RvkTimeSize], o[RvkTimeSize];
             std::int32_t s;
             return RVK(ReadCard)(r, i, o, &s);
         },
         4},
        {"cancel a blank card", "blank", true, [this] { return RVK(CancelCard)(1); }, 4},
        {"cancel without a card", "none", true, [this] { return RVK(CancelCard)(0); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The card is set for each case, since the device keeps whatever the case before left on
        // it.
        ASSERT_EQ(Sim({"card", c.card}).ExitCode, 0);
        // A refused SetConfiguration leaves the library unconnected.
        ASSERT_EQ(RVK(SetConfiguration)("localhost", "TarvoTest", c.connect ? Password : "wrong") != 0, c.connect);
        EXPECT_FALSE(c.call());
        // The status must be read before the serial query, so that the second reading can show
        // that the query left it alone.
        EXPECT_EQ(ErrorStatus().first, c.code);
        // The serial query after a failed call keeps the failure's status.
        EXPECT_EQ(SerialAfterEncode(), "");
        EXPECT_EQ(ErrorStatus().first, c.code);
    }
}

TEST_F(EncoderSimTest, FailArmsTheNextCallsWithCodeAndGbkMessage)
{
    Connect();
    ASSERT_TRUE(Encode("101"));
    // The last argument is the number of calls that fail. Each failing ReadCard uses up one: 2,
    // then 1, then none, and the third call reads the card written above.
    ASSERT_EQ(Sim({"fail", "ReadCard", "15", "卡片读取错误", "2"}).ExitCode, 0);
    EXPECT_EQ(Status()["fail.ReadCard.count"], "2");
    char r[RvkRoomSize], i[RvkTimeSize], o[RvkTimeSize];
    std::int32_t s;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(RVK(ReadCard)(r, i, o, &s));
        EXPECT_EQ(ErrorStatus(), std::make_pair(15, Utf8ToGbk("卡片读取错误")));
    }
    EXPECT_TRUE(RVK(ReadCard)(r, i, o, &s));
    EXPECT_EQ(ErrorStatus().first, 0);

    // Functions that otherwise keep the status report the armed failure too.
    ASSERT_EQ(Sim({"fail", "GetDllVersion", "-4", "版本"}).ExitCode, 0);
    char version[RvkVersionSize];
    EXPECT_FALSE(RVK(GetDllVersion)(version));
    EXPECT_EQ(ErrorStatus(), std::make_pair(-4, Utf8ToGbk("版本")));
    EXPECT_TRUE(RVK(GetDllVersion)(version));
    EXPECT_STRNE(version, "");
}

// Every output buffer gets a guard area behind its contract size that the
// library must leave alone.
TEST_F(EncoderSimTest, LongTextsAreCutToTheBufferAndZeroTerminated)
{
    constexpr std::size_t Guard = 64;
    // Makes a buffer of size bytes plus the guard, all filled with the same byte, so that any
    // change behind size can be seen.
    const auto guarded = [](std::size_t size) { return std::string(size + Guard, '\x5A'); };
    // Checks the guard first, then the text up to its first zero byte. If the terminator were
    // missing, c_str would run on through the guard and the text would be too long to match.
    const auto check = [](const std::string& buffer, std::size_t size, const std::string& expected) {
        EXPECT_EQ(buffer.substr(size), std::string(Guard, '\x5A')) << "written past the buffer";
        EXPECT_EQ(std::string(buffer.c_str()), expected);
    };

    Connect();
    const std::string ascii(200, 'e');
    ASSERT_EQ(Sim({"fail", "CancelCard", "8", ascii}).ExitCode, 0);
    EXPECT_FALSE(RVK(CancelCard)(0));
    std::string message = guarded(RvkMessageSize);
    std::int32_t code = 0;
    RVK(GetErrorStatus)(&code, message.data());
    // One byte of the buffer belongs to the terminator, which leaves RvkMessageSize - 1 of the 200
    // single-byte characters.
    check(message, RvkMessageSize, ascii.substr(0, RvkMessageSize - 1));

    // 100 two-byte GBK characters: cut whole, before the character that
    // would not fit.
    std::string chinese;
    for (int k = 0; k < 100; ++k)
        chinese += "卡";
    ASSERT_EQ(Sim({"fail", "CancelCard", "8", chinese}).ExitCode, 0);
    EXPECT_FALSE(RVK(CancelCard)(0));
    message = guarded(RvkMessageSize);
    RVK(GetErrorStatus)(&code, message.data());
    // The message is 200 bytes in GBK, and 126 of them are 63 whole characters. A cut at an odd
    // length would leave half a character at the end.
    check(message, RvkMessageSize, Utf8ToGbk(chinese).substr(0, 126));

    const std::string longSerial(300, '7');
    ASSERT_EQ(Sim({"serial", longSerial}).ExitCode, 0);
    std::string serial = guarded(RvkSerialSize);
    EXPECT_TRUE(RVK(GetCardSnrAfterEncode)(serial.data()));
    check(serial, RvkSerialSize, longSerial.substr(0, RvkSerialSize - 1));

    const std::string longRoom(300, 'r');
    // The long room name is accepted when writing and cut only when it is read into the caller's
    // buffer.
    ASSERT_TRUE(Encode(longRoom));
    std::string room = guarded(RvkRoomSize), checkIn = guarded(RvkTimeSize), checkOut = guarded(RvkTimeSize);
    std::int32_t state = -1;
    ASSERT_TRUE(RVK(ReadCard)(room.data(), checkIn.data(), checkOut.data(), &state));
    check(room, RvkRoomSize, longRoom.substr(0, RvkRoomSize - 1));
    // The times fit their buffers, so they must come back whole; the guards still have to be
    // intact.
    check(checkIn, RvkTimeSize, "2026-03-01 14:00");
    check(checkOut, RvkTimeSize, "2026-03-03 12:00");
    // A card that was just written, with no renewal since, reads as state 0.
    EXPECT_EQ(state, 0);

    std::string version = guarded(RvkVersionSize);
    EXPECT_TRUE(RVK(GetDllVersion)(version.data()));
    // Only the guard is compared, so the version text can change without touching this test.
    EXPECT_EQ(version.substr(RvkVersionSize), std::string(Guard, '\x5A'));
}

TEST_F(EncoderSimTest, SerialTextServesTheNextQueryOnly)
{
    Connect();
    ASSERT_TRUE(Encode("101"));
    ASSERT_EQ(Sim({"serial", "000123"}).ExitCode, 0);
    EXPECT_EQ(Status()["serial_override"], "000123");
    // The first query takes the prepared text and uses it up; the second returns the serial of the
    // card again.
    EXPECT_EQ(SerialAfterEncode(), "000123");
    EXPECT_EQ(SerialAfterEncode(), "0000000001");

    ASSERT_EQ(Sim({"serial", ""}).ExitCode, 0);
    char serial[RvkSerialSize];
    // An empty prepared text is different from none: the query fails once and stores an empty
    // string, although a card has been written.
    EXPECT_FALSE(RVK(GetCardSnrAfterEncode)(serial));
    EXPECT_STREQ(serial, "");
}

TEST_F(EncoderSimTest, DelayHoldsEveryCallUntilCleared)
{
    ASSERT_EQ(Sim({"delay", "GetDllVersion", "300"}).ExitCode, 0);
    EXPECT_EQ(Status()["delay.GetDllVersion"], "300");
    char version[RvkVersionSize];
    // Two calls show that a delay, unlike an armed failure, isn't used up by a call.
    for (int call = 0; call < 2; ++call) {
        const auto start = std::chrono::steady_clock::now();
        RVK(GetDllVersion)(version);
        // Only the lower bound is checked, so a busy machine can't make this fail. The steady
        // clock isn't moved by changes of the system time.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
    ASSERT_EQ(Sim({"delay", "GetDllVersion", "0"}).ExitCode, 0);
    // Clearing must remove the entry; a line with the value 0 would still be counted here.
    EXPECT_EQ(Status().count("delay.GetDllVersion"), 0u);
}

TEST_F(EncoderSimTest, JournalShowsEveryCallInUtf8AndResetClearsTheDevice)
{
    Connect();
    // Connect supplies the account but also adds a SetConfiguration line to the journal. The reset
    // removes that line, so the comparison below starts with the calls made here.
    ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
    char room[RvkRoomSize], checkIn[RvkTimeSize], checkOut[RvkTimeSize], text[RvkSerialSize];
    std::int32_t state = 0;
    RVK(SetConfiguration)(Utf8ToGbk("前台").c_str(), "TarvoTest", Password);
    RVK(ConnectionType)(1);
    // The quotes in the room name test the escaping: each one must appear in the journal with a
    // backslash before it.
    RVK(RenewGuestInfo)(Utf8ToGbk("东\"101\"").c_str());
    RVK(EncodeCard)(Utf8ToGbk("东\"101\"").c_str(), "2026-03-01 14:00", "2026-03-03 12:00", "", "");
    RVK(GetCardSnrAfterEncode)(text);
    RVK(ReadCard)(room, checkIn, checkOut, &state);
    // A call with null pointers is journaled too, and the journal tells null from a given buffer.
    RVK(ReadCard)(nullptr, nullptr, nullptr, nullptr);
    RVK(CancelCard)(1);
    RVK(GetErrorStatus)(&state, text);
    RVK(GetDllVersion)(text);

    const ProgramResult journal = Sim({"journal"});
    ASSERT_EQ(journal.ExitCode, 0);
    // The order must be that of the calls. The password is shown as <hidden>, and pointer
    // arguments appear as words rather than addresses, which would differ between runs.
    EXPECT_EQ(journal.Out, "SetConfiguration(\"前台\", \"TarvoTest\", <hidden>)\n"
                           "ConnectionType(1)\n"
                           "RenewGuestInfo(\"东\\\"101\\\"\")\n"
                           "EncodeCard(\"东\\\"101\\\"\", \"2026-03-01 14:00\", \"2026-03-03 12:00\", \"\", \"\")\n"
                           "GetCardSnrAfterEncode(buffer)\n"
                           "ReadCard(buffer, buffer, buffer, pointer)\n"
                           "ReadCard(null, null, null, null)\n"
                           "CancelCard(1)\n"
                           "GetErrorStatus(pointer, buffer)\n"
                           "GetDllVersion(buffer)\n");
    EXPECT_THAT(ReadBytes(dir / "encodersim.db"), Not(HasSubstr(Password)));

    // Changes each kind of device setting first, so the reset has a failure, a delay, a serial
    // text and a missing card to undo.
    ASSERT_EQ(Sim({"fail", "EncodeCard", "1", "x"}).ExitCode, 0);
    ASSERT_EQ(Sim({"delay", "ReadCard", "50"}).ExitCode, 0);
    ASSERT_EQ(Sim({"serial", "9"}).ExitCode, 0);
    ASSERT_EQ(Sim({"card", "none"}).ExitCode, 0);
    ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
    // Comparing the whole output proves that no line of the earlier settings is left, and that the
    // card is blank again rather than absent.
    EXPECT_EQ(Sim({"status"}).Out, "card=blank\n");
    EXPECT_EQ(Sim({"journal"}).Out, "");
    // Accounts stay.
    EXPECT_TRUE(RVK(SetConfiguration)("localhost", "TarvoTest", Password));
}

// Two processes writing cards at once: every call succeeds and every card
// gets a serial of its own.
TEST_F(EncoderSimTest, TwoProcessesShareOneDeviceWithoutLosingWrites)
{
    Connect();
    constexpr int Cards = 15;
    // Writes Cards cards and stores one line for each in a file of the calling process. A refused
    // write becomes the line "failed", because a test failure recorded in the child wouldn't reach
    // the parent.
    const auto writeCards = [this](const std::filesystem::path& serials) {
        std::string out;
        for (int k = 0; k < Cards; ++k)
            out += (Encode("101") ? SerialAfterEncode() : std::string("failed")) + "\n";
        WriteBytes(serials, out);
    };
    // The fork comes after Connect, so both processes start with a connected library and the
    // journal holds a single SetConfiguration.
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit ends the child without unwinding the fixture, so it neither runs the remaining
        // tests nor destroys the folder object the parent still uses.
        writeCards(dir / "child.txt");
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    writeCards(dir / "parent.txt");
    int status = 0;
    // The child's file is complete only once it has ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<std::string> serials;
    for (const char* file : {"child.txt", "parent.txt"}) {
        std::istringstream lines(ReadBytes(dir / file));
        for (std::string line; std::getline(lines, line);)
            serials.insert(line);
    }
    // With 15 cards each, 30 different lines must come together. A serial query that answered with
    // the other process's card would produce duplicates and a smaller set.
    EXPECT_EQ(serials.size(), 2u * Cards);
    EXPECT_EQ(serials.count("failed"), 0u);
    // No number may be skipped either: the last of 30 cards has serial 0000000030. The eight zeros
    // fit only while 2 * Cards has two digits.
    EXPECT_EQ(Status()["serial"], "00000000" + std::to_string(2 * Cards));
    // Both journaled every call, each line whole.
    std::map<std::string, int> lines;
    std::istringstream journal(Sim({"journal"}).Out);
    for (std::string line; std::getline(journal, line);)
        ++lines[line];
    // The map is sorted by line, so the expected entries must stand in alphabetical order. A torn
    // or mixed line would show up as an extra key.
    EXPECT_THAT(lines, ElementsAre(std::pair<const std::string, int>(
                                       "EncodeCard(\"101\", \"2026-03-01 14:00\", \"2026-03-03 12:00\", \"\", \"\")", 2 * Cards),
                                   std::pair<const std::string, int>("GetCardSnrAfterEncode(buffer)", 2 * Cards),
                                   std::pair<const std::string, int>("SetConfiguration(\"localhost\", \"TarvoTest\", <hidden>)", 1)));
}

} // namespace

// A state file of the first version (no card index, journal numbered with
// AUTOINCREMENT) left by an earlier installation is brought up to date in
// place: the device and the journal are kept and go on.
TEST_F(EncoderSimTest, StateFileOfTheFirstVersionIsUpgradedInPlace)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "encodersim.db").c_str(), &db), SQLITE_OK);
    // sqlite3_open creates the file, and these tables must not exist yet, so this has to run
    // before the first command or library call. The encoder row refers to card 41, and journal
    // entry 7 is there to be kept.
    ASSERT_EQ(sqlite3_exec(db, R"(
        CREATE TABLE Account(UserName TEXT PRIMARY KEY, PasswordHash TEXT NOT NULL);
        CREATE TABLE Card(Serial INTEGER PRIMARY KEY AUTOINCREMENT, RoomNo TEXT NOT NULL,
                          BeginTime TEXT NOT NULL, EndTime TEXT NOT NULL, State TEXT NOT NULL);
        CREATE TABLE Encoder(Id INTEGER PRIMARY KEY CHECK (Id = 1), Present TEXT NOT NULL,
                             Serial INTEGER REFERENCES Card(Serial), SerialOverride TEXT);
        INSERT INTO Card(Serial, RoomNo, BeginTime, EndTime, State)
            VALUES (41, '0101', '2026-03-01 14:00', '2026-03-03 12:00', 'valid');
        INSERT INTO Encoder(Id, Present, Serial) VALUES (1, 'written', 41);
        CREATE TABLE Fault(Function TEXT PRIMARY KEY, Code INTEGER NOT NULL, Message TEXT NOT NULL,
                           Remaining INTEGER NOT NULL);
        CREATE TABLE Delay(Function TEXT PRIMARY KEY, Milliseconds INTEGER NOT NULL);
        CREATE TABLE Journal(Id INTEGER PRIMARY KEY AUTOINCREMENT, Line TEXT NOT NULL);
        INSERT INTO Journal(Id, Line) VALUES (7, 'GetDllVersion(buffer)');
        PRAGMA user_version = 1;)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the upgrade, so the test holds no connection to the file while the program
    // works on it.
    sqlite3_close(db);

    // This status command is the first to open the old file and must already show its card.
    EXPECT_EQ(Status()["serial"], "0000000041");
    char room[RvkRoomSize], checkIn[RvkTimeSize], checkOut[RvkTimeSize];
    std::int32_t state = -1;
    // Reading works without a connection, so it can be checked before Connect adds an account.
    EXPECT_TRUE(RVK(ReadCard)(room, checkIn, checkOut, &state));
    EXPECT_STREQ(room, "0101");
    // The old entry stays in front and the new call follows it. The status command itself leaves
    // no line.
    EXPECT_EQ(Sim({"journal"}).Out, "GetDllVersion(buffer)\nReadCard(buffer, buffer, buffer, pointer)\n");
    Connect();
    EXPECT_TRUE(Encode("0101"));
    // Numbering goes on from the old card: 41 is followed by 42.
    EXPECT_EQ(SerialAfterEncode(), "0000000042");
}

// A state file of the version before (cards numbered by SQLite's sequence,
// every card indexed by room and state) is upgraded in place: armed faults
// and delays stay, no serial handed out before comes back, not even one
// whose card was deleted, and a renewal still finds the room's valid cards,
// and only that room's.
TEST_F(EncoderSimTest, StateFileWithSequencedSerialsIsUpgradedInPlace)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "encodersim.db").c_str(), &db), SQLITE_OK);
    // AUTOINCREMENT remembers the highest serial used, 57, even after that card is deleted. The
    // remaining cards cover a cancelled one and a valid one in room 0101, and a valid one in room
    // 0102.
    ASSERT_EQ(sqlite3_exec(db, R"(
        PRAGMA journal_mode = WAL;
        CREATE TABLE Account(UserName TEXT PRIMARY KEY, PasswordHash TEXT NOT NULL);
        CREATE TABLE Card(Serial INTEGER PRIMARY KEY AUTOINCREMENT, RoomNo TEXT NOT NULL,
                          BeginTime TEXT NOT NULL, EndTime TEXT NOT NULL, State TEXT NOT NULL);
        CREATE INDEX CardByRoom ON Card(RoomNo, State);
        CREATE TABLE Encoder(Id INTEGER PRIMARY KEY CHECK (Id = 1), Present TEXT NOT NULL,
                             Serial INTEGER REFERENCES Card(Serial), SerialOverride TEXT);
        INSERT INTO Card(Serial, RoomNo, BeginTime, EndTime, State) VALUES
            (39, '0101', '2026-02-01 14:00', '2026-02-03 12:00', 'cancelled'),
            (40, '0102', '2026-03-01 14:00', '2026-03-03 12:00', 'valid'),
            (41, '0101', '2026-03-01 14:00', '2026-03-03 12:00', 'valid'),
            (57, '0103', '2026-03-01 14:00', '2026-03-03 12:00', 'valid');
        DELETE FROM Card WHERE Serial = 57;
        INSERT INTO Encoder(Id, Present, Serial) VALUES (1, 'written', 41);
        CREATE TABLE Fault(Function TEXT PRIMARY KEY, Code INTEGER NOT NULL, Message TEXT NOT NULL,
                           Remaining INTEGER NOT NULL);
        CREATE TABLE Delay(Function TEXT PRIMARY KEY, Milliseconds INTEGER NOT NULL);
        INSERT INTO Fault(Function, Code, Message, Remaining) VALUES ('ReadCard', 9, 'jammed', 2);
        INSERT INTO Delay(Function, Milliseconds) VALUES ('GetDllVersion', 250);
        PRAGMA user_version = 3;)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto status = Status();
    // The encoder holds card 41, although a higher serial was once given out. No ReadCard is
    // called in this test, so the armed failure keeps its count of 2.
    EXPECT_EQ(status["serial"], "0000000041");
    EXPECT_EQ(status["fail.ReadCard.code"], "9");
    EXPECT_EQ(status["fail.ReadCard.count"], "2");
    EXPECT_EQ(status["delay.GetDllVersion"], "250");
    Connect();
    EXPECT_TRUE(RVK(RenewGuestInfo)("0101"));
    EXPECT_EQ(Status()["state"], "superseded");
    EXPECT_TRUE(Encode("0101"));
    // The number follows the deleted card 57; counting from the highest card still stored would
    // give 42.
    EXPECT_EQ(SerialAfterEncode(), "0000000058");

    // The table is read directly because the status describes just the card on the encoder, while
    // the renewal has to be checked on the others too.
    ASSERT_EQ(sqlite3_open((dir / "encodersim.db").c_str(), &db), SQLITE_OK);
    std::vector<std::string> cards;
    // The lambda captures nothing, so it can be passed as SQLite's C callback; the vector comes in
    // through the untyped pointer. Returning 0 lets the query go on to the next row.
    const auto collect = [](void* out, int, char** values, char**) {
        auto& rows = *static_cast<std::vector<std::string>*>(out);
        rows.push_back(std::string(values[0]) + " " + values[1] + " " + values[2]);
        return 0;
    };
    ASSERT_EQ(sqlite3_exec(db, "SELECT Serial, RoomNo, State FROM Card ORDER BY Serial", collect, &cards, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The renewal changed only card 41. Card 39 was already cancelled, card 40 belongs to another
    // room, and card 58 was written afterwards.
    EXPECT_THAT(cards, ElementsAre("39 0101 cancelled", "40 0102 valid", "41 0101 superseded", "58 0101 valid"));
}

// An older library that opens a file of this version marks it as its own
// version again (and adds its card index): the next open upgrades it once
// more, and serials go on.
TEST_F(EncoderSimTest, StateFileMarkedOlderAgainIsUpgradedAgain)
{
    Connect();
    // Creates the state file in the current form, with one card whose serial must survive the
    // second upgrade.
    ASSERT_TRUE(Encode("0101"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "encodersim.db").c_str(), &db), SQLITE_OK);
    // Creating the index succeeds only if the current form has none of that name, so this also
    // checks that it is absent.
    ASSERT_EQ(sqlite3_exec(db, "CREATE INDEX CardByRoom ON Card(RoomNo, State); PRAGMA user_version = 3;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    const ProgramResult status = Sim({"status"});
    // The status command meets the changed mark first; an upgrade that stumbled over the existing
    // index would show as an error here.
    EXPECT_EQ(status.ExitCode, 0) << status.Err;
    EXPECT_THAT(status.Out, HasSubstr("serial=0000000001\n"));
    // The library was connected before the file was changed and must go on without a new
    // SetConfiguration.
    ASSERT_TRUE(Encode("0101"));
    EXPECT_EQ(SerialAfterEncode(), "0000000002");
}
