#include "platform/library_loading.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/windows/win32.h"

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

}  // namespace
}  // namespace kestrane::platform
