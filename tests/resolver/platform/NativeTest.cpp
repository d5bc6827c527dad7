/*
 * Checks terminal sizes, C strings, parsed native answers and the lookup of the native API on a
 * host that is not Windows. Parsers are called directly with literal answers, while calls through
 * NativeApi are served by small fake implementations handed in as providers, with a recording
 * loader in place of real loading. The current instance, the providers and the loader are
 * process-wide, so the tests that change them first create a Restore. An instance once found is
 * kept, so it has to be reset before new providers take effect.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/base/SystemProperties.h"
#include "resolver/platform/JniUtils.h"
#include "resolver/platform/NativeTerminal.h"
#include "resolver/platform/WindowsAnsi.h"

namespace quarry::jniutils {
namespace {

using tovenbrek::nativeterm::NativeTerminal;
using tovenbrek::nativeterm::internal::UnixTerm;

TEST(NativeTerminal, SizesOfTerminalsAndOtherDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe is no terminal, and its size comes back as 0 by 0 instead of an error.
  EXPECT_EQ(UnixTerm::getSizeOf(fds[1]), tovenbrek::nativeterm::TerminalSize::of(0, 0));
  ::close(fds[0]);
  ::close(fds[1]);
  // A pseudo-terminal with a known size.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct winsize ws {};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(UnixTerm::getSizeOf(slave).toString(), "TerminalSize{width=132, height=43}");
  ::close(slave);
  ::close(master);
  // Nothing is loaded on either branch; the Windows console answers (1, 1) off Windows.
  EXPECT_EQ(NativeTerminal::getSize(true), tovenbrek::nativeterm::TerminalSize::of(1, 1));
  EXPECT_EQ(tovenbrek::windowsansi::WindowsAnsi::terminalSize().toString(),
            "Size{width=1, height=1}");
  EXPECT_EQ(zarn::base::SystemProperties::get("com.ibm.vm.bitmode"), "64");
  EXPECT_FALSE(NativeTerminal::onWindows());
}

TEST(NativeTerminal, SizeRecords) {
  TerminalSize a{80, 24};
  EXPECT_EQ(a.toString(), "TerminalSize{width=80, height=24}");
  // For 80 by 24 this is 31 * 111 + 24 = 3465.
  EXPECT_EQ(a.hashCode(), 31 * (31 + 80) + 24);
  EXPECT_EQ(a, (TerminalSize{80, 24}));
  EXPECT_NE(a, (TerminalSize{24, 80}));
  // The expected value is computed unsigned because the signed sum would overflow, which C++
  // leaves undefined. It wraps to 2147484583 and becomes -2147482713 as a 32-bit signed value.
  EXPECT_EQ((TerminalSize{2147483647, 5}).hashCode(),
            static_cast<std::int32_t>(31u * (31u + 2147483647u) + 5u));
}

TEST(CString, Conversions) {
  // The length is given explicitly, since building the string from the literal alone would stop at
  // the NUL that toC must append.
  EXPECT_EQ(CString::toC("PATH"), std::string("PATH\0", 5));
  EXPECT_EQ(CString::fromC(std::string("ab\0\0", 4)), "ab");
  EXPECT_EQ(CString::fromC(std::string("\0\0", 2)), "");
  EXPECT_EQ(CString::fromC(std::nullopt), std::nullopt);
  // A byte that is not valid UTF-8 turns into U+FFFD, written here as its three UTF-8 bytes.
  EXPECT_EQ(CString::fromC(std::string("a\xFF")), "a\xEF\xBF\xBD");
}

TEST(WindowsAnswers, TerminalSizeAndEnvironment) {
  EXPECT_EQ(WindowsAnsiTerminal::parseTerminalSize("120:40"), (TerminalSize{120, 40}));
  struct Bad {
    std::optional<std::string> answer;
    std::string message;
  };
  // The answer is split at its first colon, so "1:2:3" leaves "2:3" as the height, which is no
  // number. Numbers are not trimmed, and one beyond 32 bits is reported like any other bad text.
  const Bad bad[] = {
      {"error:No console", "Error getting terminal size: No console"},
      {"12040", "Unexpected output from native method: '12040'"},
      {"1:2:3", "For input string: \"2:3\""},
      {" 1:2", "For input string: \" 1\""},
      {"1:99999999999", "For input string: \"99999999999\""},
  };
  for (const auto& b : bad) {
    try {
      WindowsAnsiTerminal::parseTerminalSize(b.answer);
      ADD_FAILURE() << *b.answer;
    } catch (const zarn::base::Exception& e) {
      EXPECT_EQ(e.message(), b.message);
    }
  }
  EXPECT_THROW(WindowsAnsiTerminal::parseTerminalSize(std::nullopt), zarn::base::Exception);
  // The "error:" prefix gives the more specific IoException. The loop above catches the same kind
  // of answer through the base Exception.
  EXPECT_THROW(WindowsAnsiTerminal::parseTerminalSize("error:x"), zarn::base::IoException);
  EXPECT_EQ(WindowsEnvironmentVariables::parseAnswer("PATH", std::nullopt), std::nullopt);
  // The first character is a tag: O is followed by the value, E by an error text. No answer at all
  // means that the variable is not set.
  EXPECT_EQ(WindowsEnvironmentVariables::parseAnswer("PATH", "OC:\\bin"), "C:\\bin");
  try {
    WindowsEnvironmentVariables::parseAnswer("PATH", "Eno access");
    FAIL();
  } catch (const zarn::base::IoException& e) {
    EXPECT_EQ(e.message(), "Error getting user environment variable PATH: no access");
  }
}

// Answers from a table, without any library.
struct TableApi final : NativeApi {
  std::optional<Bytes> DeleteUserEnvironmentVariable(const Bytes&) override { return std::nullopt; }
  std::optional<std::string> GetKnownFolderPath(const std::string& id) override {
    // Echoing the id lets the test see that it arrived unchanged.
    return "C:\\" + id;
  }
  std::optional<std::string> GetModuleFileName() override { return std::nullopt; }
  std::optional<Bytes> GetUserEnvironmentVariable(const Bytes& name) override {
    return std::string("O") + name;  // the name with its NUL: stripped by fromC
  }
  std::optional<Bytes> SetUserEnvironmentVariable(const Bytes&, const Bytes&) override {
    return std::nullopt;
  }
  std::optional<std::string> enableAnsiOutput() override { return std::nullopt; }
  std::optional<std::string> terminalSize() override { return "100:30"; }
};

// Its answers differ from those of TableApi, so a result tells which of the two provider lists was
// used.
struct LowApi final : LowPriorityNativeApi {
  std::optional<Bytes> DeleteUserEnvironmentVariable(const Bytes&) override { return std::nullopt; }
  std::optional<std::string> GetKnownFolderPath(const std::string&) override { return "low"; }
  std::optional<std::string> GetModuleFileName() override { return std::nullopt; }
  std::optional<Bytes> GetUserEnvironmentVariable(const Bytes&) override { return std::nullopt; }
  std::optional<Bytes> SetUserEnvironmentVariable(const Bytes&, const Bytes&) override {
    return std::nullopt;
  }
  std::optional<std::string> enableAnsiOutput() override { return std::nullopt; }
  std::optional<std::string> terminalSize() override { return "1:1"; }
};

// Restores the process-wide instance, providers and loader.
struct Restore {
  // The providers and the loader are copied when the object is created, so it must come before the
  // first change in a test.
  NativeApi::Providers providers = NativeApi::providers();
  LoadWindowsLibrary::Loader loader = LoadWindowsLibrary::loader();
  // Runs also when a fatal assertion returns early. The instance is dropped so that a fake one
  // does not answer in later tests, and the class path property is removed, not set back to an
  // earlier value.
  ~Restore() {
    NativeApi::set(nullptr);
    NativeApi::setProviders(providers);
    LoadWindowsLibrary::setLoader(loader);
    zarn::base::SystemProperties::remove("java.class.path");
  }
};

TEST(NativeApiInstance, LookupOrderAndLoading) {
  Restore restore;
  // On this build nothing is ever loaded: the lookup fails at the loading step.
  NativeApi::set(nullptr);
  try {
    NativeApi::get();
    FAIL();
  } catch (const UnsatisfiedLink& e) {
    // Searching backwards from position 0 makes this a test for the start of the message; what
    // follows is left open.
    EXPECT_EQ(e.message().rfind("Can't load library: " + LoadWindowsLibrary::libraryName(), 0), 0u)
        << e.message();
  }
  EXPECT_THROW(WindowsEnvironmentVariables::get("PATH"), UnsatisfiedLink);

  std::vector<std::pair<std::string, bool>> loads;
  // The lambda holds a reference to the local vector, so it must not be called once the test has
  // ended; Restore takes it out again.
  LoadWindowsLibrary::setLoader(
      [&loads](const std::string& p, bool isPath) { loads.emplace_back(p, isPath); });
  // Both lists offer a provider, and the first one wins: the size below is 100 by 30, not the 1 by
  // 1 of LowApi.
  NativeApi::setProviders(
      {{[] { return std::make_shared<TableApi>(); }}, {[] { return std::make_shared<LowApi>(); }}});
  EXPECT_EQ(WindowsAnsiTerminal::terminalSize(), (TerminalSize{100, 30}));
  // The name goes out as "PATH" plus NUL and returns as "OPATH" plus NUL; without the NUL and the
  // tag, "PATH" is left.
  EXPECT_EQ(WindowsEnvironmentVariables::get("PATH"), "PATH");
  EXPECT_EQ(WindowsKnownFolders::knownFolderPath("{X}"), "C:\\{X}");
  // Three calls, one load: the first call found the instance and the others reused it. The flag is
  // false because the library was given by name, not by path.
  EXPECT_EQ(
      loads,
      (std::vector<std::pair<std::string, bool>>{{LoadWindowsLibrary::libraryName(), false}}));

  // The set instance is used without loading anything.
  auto mine = std::make_shared<LowApi>();
  NativeApi::set(mine);
  EXPECT_EQ(NativeApi::get(), mine);
  EXPECT_EQ(loads.size(), 1u);

  // Without this reset the instance set above would go on answering and the new providers would
  // not be asked.
  NativeApi::set(nullptr);
  NativeApi::setProviders({{}, {[] { return std::make_shared<LowApi>(); }}});
  EXPECT_EQ(WindowsKnownFolders::knownFolderPath("x"), "low");

  NativeApi::set(nullptr);
  NativeApi::setProviders({{}, {}});
  try {
    NativeApi::get();
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_EQ(e.message(),
              "No NativeApi instance available. Could not load a Service for class "
              "quarry.jniutils.NativeApi or class quarry.jniutils.LowPriorityNativeApi");
  }
}

TEST(NativeApiInstance, LibraryOnTheClassPath) {
  Restore restore;
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("zarn-native-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::string dll = LoadWindowsLibrary::libraryName() + ".dll";
  std::ofstream(dir / "sub" / dll) << "not really";
  // A directory bearing the library's file name, which the search must pass over.
  std::filesystem::create_directories(dir / "isdir" / dll);
  // The entries are a jar, an empty one from the double colon, the directory, the real file and a
  // library of another name. The fourth is the one to be found.
  zarn::base::SystemProperties::set(
      "java.class.path", (dir / "a.jar").string() + "::" + (dir / "isdir" / dll).string() + ":" +
                             (dir / "sub" / dll).string() + ":" + (dir / "other.dll").string());
  EXPECT_EQ(LoadWindowsLibrary::fromClassPath(), (dir / "sub" / dll).string());
  EXPECT_EQ(LoadWindowsLibrary::fromResources(), std::nullopt);
  EXPECT_EQ(LoadWindowsLibrary::dllResourcePath(), "META-INF/native/windows64/" + dll);
  std::vector<std::pair<std::string, bool>> loads;
  LoadWindowsLibrary::setLoader(
      [&loads](const std::string& p, bool isPath) { loads.emplace_back(p, isPath); });
  LoadWindowsLibrary::ensureInitialized();
  LoadWindowsLibrary::ensureInitialized();  // every call searches and loads again
  // Two equal records, one per call, with the flag true because a full path was found this time.
  EXPECT_EQ(loads,
            (std::vector<std::pair<std::string, bool>>(2, {(dir / "sub" / dll).string(), true})));
  zarn::base::SystemProperties::remove("java.class.path");
  EXPECT_EQ(LoadWindowsLibrary::fromClassPath(), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(NativeApiInstance, DefaultBindingHasNoEntryPointsHere) {
  DefaultNativeApi api;
  // The binding is called directly, without the lookup, so the error comes from the call itself
  // and not from loading.
  EXPECT_THROW(api.terminalSize(), UnsatisfiedLink);
  EXPECT_THROW(api.GetKnownFolderPath("{x}"), UnsatisfiedLink);
}

}  // namespace
}  // namespace quarry::jniutils
