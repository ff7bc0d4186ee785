#include "platform/library_loading.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_program.h"
#include "platform/program_path.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32.h"
#include "result_checks.h"
#include "support/machines/scratch_folder.h"
#include "support/tools/windows_test_child.h"
#include "under_wine.h"

namespace kestrane::platform {
namespace {

// The name of a DLL of the system's that neither the test program nor a DLL
// it imports loads (the shell's DLL brings in the version DLL under wine): the
// build puts a DLL of its own of that name beside the program.
constexpr const wchar_t* kPlantedName = L"dbghelp.dll";

std::wstring folder_of_module(HMODULE module) {
  std::array<wchar_t, 4096> buffer{};
  const DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  const std::wstring path(buffer.data(), length);
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring system_folder() {
  std::array<wchar_t, 4096> buffer{};
  const UINT length = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  return std::wstring(buffer.data(), length);
}

bool same_folder(const std::wstring& left, const std::wstring& right) {
  return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Where LoadLibraryW finds the planted name now; the module is let go again,
// so the next load searches anew.
std::wstring folder_loaded_from() {
  const HMODULE module = ::LoadLibraryW(kPlantedName);
  if (module == nullptr) return {};
  std::wstring folder = folder_of_module(module);
  ::FreeLibrary(module);
  return folder;
}

TEST(LibraryLoading, APlantedSystemNameIsLoadedFromTheSystemFolderOnceRestricted) {
  ASSERT_EQ(::GetModuleHandleW(kPlantedName), nullptr) << "loaded already: no search would run";
  const std::wstring own_folder = folder_of_module(nullptr);
  const bool planted_found_unrestricted = same_folder(folder_loaded_from(), own_folder);
  ASSERT_EQ(::GetModuleHandleW(kPlantedName), nullptr);

  ASSERT_TRUE(restrict_library_loading());
  const std::wstring restricted = folder_loaded_from();
  EXPECT_TRUE(same_folder(restricted, system_folder()));
  EXPECT_FALSE(same_folder(restricted, own_folder));
  if (!planted_found_unrestricted) {
    GTEST_SKIP() << "even without the restriction this system loads its own dbghelp.dll, not the one beside the "
                    "program: the restriction was not what passed the planted DLL over";
  }
}

// A scratch folder with a bcrypt.dll planted in it whose DllMain leaves a
// mark there, and this program, or a copy of it beside the DLL, started as a
// child that draws random bytes as the programs do, with the native DLL
// preferred to wine's built-in one, as Windows, which has no built-ins, always
// does. The mark tells whether the planted code ran.
class PlantedRandomSource : public test_support::ScratchFolderTest {
 protected:
  void SetUp() override {
    if (testing::under_wine() && !native_random_source_preferred()) {
      GTEST_SKIP() << "wine prefers its built-in bcrypt.dll to any planted one unless WINEDLLOVERRIDES=bcrypt=n,b "
                      "(the windows preset's emulator sets it)";
    }
    ScratchFolderTest::SetUp();
    plant(L"kestrane_planted_bcrypt.dll", "bcrypt.dll");
  }

  // Copies `built`, from beside this program, to `name` in the scratch folder.
  void plant(const std::wstring& built, const std::string& name) const {
    const std::wstring from = folder_of_module(nullptr) + L"\\" + built;
    ASSERT_TRUE(::CopyFileW(from.c_str(), wide(path(name)).c_str(), TRUE)) << ::GetLastError();
  }

  // Whether wine was told to prefer a native bcrypt.dll, which only its own
  // environment at its start can tell it: a child inherits that, whatever
  // environment it is given.
  static bool native_random_source_preferred() {
    std::array<wchar_t, 1024> overrides{};
    const DWORD length =
        ::GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides.data(), static_cast<DWORD>(overrides.size()));
    return length < overrides.size() &&
           std::wstring_view(overrides.data(), length).find(L"bcrypt=n") != std::wstring_view::npos;
  }

  static std::wstring wide(const std::string& path) { return windows::wide_from_utf8(path).value_or(L""); }

  // This program, or the copy `program` of it, started with `mode` and `arguments`; its exit code.
  std::optional<std::uint32_t> run_child(std::string_view mode, std::vector<std::string> arguments,
                                         const std::string& program = "") const {
    auto start = test_support::windows_child::child_start(mode, std::move(arguments));
    if (!program.empty()) start.program = program;
    auto started = start_child_program(start);
    if (!started) return std::nullopt;
    return testing::value_of(wait_for_child(started->child));
  }

  bool planted_code_ran() const {
    return ::GetFileAttributesW(wide(path("planted-code-ran")).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

// The copy draws random bytes as the programs do, then loads bcrypt.dll by
// its bare name, which a manifest file in force would send to the planted
// DLL: the random source's full path alone would pass it over even with the
// file read, so only the bare name shows the embedded manifest kept it out.
TEST_F(PlantedRandomSource, AManifestFileBesideTheProgramIsNotRead) {
  const auto own = program_path();
  ASSERT_TRUE(own);
  ASSERT_TRUE(::CopyFileW(wide(*own).c_str(), wide(path("probe.exe")).c_str(), TRUE)) << ::GetLastError();
  plant(L"kestrane_planted_bcrypt.manifest", "probe.exe.manifest");
  for (const std::string_view mode : {"draw_random", "load_bcrypt_by_name"}) {
    EXPECT_EQ(run_child(mode, {}, path("probe.exe")), 0u) << mode;
    EXPECT_FALSE(planted_code_ran()) << mode << ": a manifest file laid beside the program chose its bcrypt.dll";
  }
}

TEST_F(PlantedRandomSource, AnActivationContextThatNamesItsDllDoesNotRedirectIt) {
  plant(L"kestrane_planted_bcrypt.manifest", "planted.manifest");
  EXPECT_EQ(run_child("draw_random_in_context", {path("planted.manifest")}), 0u);
  EXPECT_FALSE(planted_code_ran()) << "the random source loaded the bcrypt.dll of the context's folder";
  // The same load by the bare name, which the context does redirect here.
  ASSERT_EQ(run_child("load_bcrypt_in_context", {path("planted.manifest")}), 0u);
  if (!planted_code_ran()) {
    GTEST_SKIP() << "this system does not redirect even a bare name through the context: the full path was not "
                    "what passed the planted DLL over";
  }
}

}  // namespace
}  // namespace kestrane::platform
