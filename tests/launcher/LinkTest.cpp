// How the executable is linked: what it loads at every start, and that the password database
// still answers in a statically linked program.
#include <elf.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

// The shared libraries an ELF file names as needed (empty for a static executable).
std::set<std::string> neededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(img.size(), sizeof(Elf64_Ehdr));
  if (img.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr eh;
  std::memcpy(&eh, img.data(), sizeof eh);
  auto phdr = [&](int i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, img.data() + eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize,
                sizeof ph);
    return ph;
  };
  auto offsetOf = [&](Elf64_Addr vaddr) -> std::size_t {
    for (int i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph = phdr(i);
      if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr < ph.p_vaddr + ph.p_filesz)
        return ph.p_offset + (vaddr - ph.p_vaddr);
    }
    return std::string::npos;
  };
  std::set<std::string> out;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph = phdr(i);
    if (ph.p_type != PT_DYNAMIC) continue;
    std::size_t strtab = std::string::npos;
    std::vector<Elf64_Xword> needed;
    for (std::size_t at = ph.p_offset; at + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, img.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_STRTAB) strtab = offsetOf(d.d_un.d_ptr);
      if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
    }
    EXPECT_TRUE(needed.empty() || strtab != std::string::npos);
    for (auto n : needed) out.insert(img.c_str() + strtab + n);
  }
  return out;
}

TEST(Link, TheExecutableLoadsAtMostTheCLibraryAndItsMathPart) {
  std::set<std::string> allowed = {"libc.so.6", "libm.so.6"};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizer runtimes and the shared C++ runtime come with a sanitizer build.
  GTEST_SKIP() << "a sanitizer build links zarn dynamically, with the sanitizer runtimes, the "
                  "shared C++ runtime and the shared libraries of its packages: what zarn loads "
                  "shows only in a build without sanitizers";
#endif
  for (const auto& lib : neededLibraries(ZARN_EXE)) EXPECT_TRUE(allowed.count(lib)) << lib;
}

// The unwinder finds the executable's unwind entries through a sorted header table, whatever the
// link: without one, a static executable sorts every entry at its first exception.
TEST(Link, TheExecutableCarriesAnUnwindHeaderTable) {
  std::ifstream in(ZARN_EXE, std::ios::binary);
  std::string img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(img.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, img.data(), sizeof eh);
  bool found = false;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
    ASSERT_LE(at + sizeof ph, img.size());
    std::memcpy(&ph, img.data() + at, sizeof ph);
    found = found || ph.p_type == PT_GNU_EH_FRAME;
  }
  EXPECT_TRUE(found);
}

// The probe also throws and catches an exception in that link mode before it answers.
TEST(Link, PasswordDatabaseAnswersInTheExecutablesLinkMode) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  std::string expected = std::string(pw->pw_dir) + "\n" + pw->pw_name + "\n";
  FILE* p = ::popen(ZARN_PASSWD_PROBE, "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) got.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(got, expected);
}

}  // namespace
