#include "platform/windows/autostart.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide.h"

namespace platform {

namespace {

using win::Narrow;
using win::Widen;

core::Error wrap(const std::string& what, const core::Error& cause) { return core::Wrapf(cause, "autostart: " + what); }

core::Error sysErr(LSTATUS code) { return core::Error::New(win::ErrorText(DWORD(code))); }

// This process's executable with links and junctions resolved where possible.
core::Result<std::string> selfPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return core::Error::New(win::ErrorText(::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  HANDLE f = ::CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    std::wstring final(32768, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(f, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED);
    ::CloseHandle(f);
    if (n > 0 && n < final.size()) {
      final.resize(n);
      // "\\?\C:\..." -> "C:\...", "\\?\UNC\server\..." -> "\\server\...".
      if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        final = L"\\\\" + final.substr(8);
      } else if (final.rfind(L"\\\\?\\", 0) == 0) {
        final = final.substr(4);
      }
      buf = final;
    }
  }
  return Narrow(buf);
}

bool sameFile(const std::string& a, const std::string& b) {
  const std::wstring wa = Widen(a), wb = Widen(b);
  return ::CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) ::RegCloseKey(h);
  }
};

// The name of the first value whose command runs `exe`; empty when none.
// `status` is the failing call's code, or ERROR_SUCCESS.
std::wstring findEntry(HKEY key, const std::string& exe, LSTATUS& status) {
  status = ERROR_SUCCESS;
  DWORD count = 0, maxName = 0, maxData = 0;
  status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                              nullptr, nullptr);
  if (status != ERROR_SUCCESS) return {};
  for (DWORD i = 0; i < count; ++i) {
    std::wstring name(maxName + 1, L'\0');
    std::vector<BYTE> data(maxData + sizeof(wchar_t));
    DWORD nameLen = DWORD(name.size()), dataLen = DWORD(data.size()), type = 0;
    status = ::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), dataLen / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (sameFile(CommandProgram(Narrow(text)), exe)) {
      name.resize(nameLen);
      return name;
    }
  }
  status = ERROR_SUCCESS;
  return {};
}

class RunKeyAutostart : public Autostart {
 public:
  explicit RunKeyAutostart(RunKeyOptions o) : opts_(std::move(o)) {}

  core::Error Enable(const std::vector<std::string>& args) override {
    auto exe = executable();
    if (!exe.Ok()) return wrap("get executable path", exe.err);
    std::string command = QuoteCommandArg(exe.value);
    for (const std::string& a : args) command += " " + QuoteCommandArg(a);

    Key key;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, Widen(opts_.key).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key.h, nullptr);
    if (rc != ERROR_SUCCESS) return wrap("open registry key", sysErr(rc));

    const std::wstring name = Widen(AutostartName(opts_.appName));
    LSTATUS findStatus;
    std::wstring existing = findEntry(key.h, exe.value, findStatus);  // a failed search is no reason to stop
    if (!existing.empty() && ::CompareStringOrdinal(existing.c_str(), -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) {
      ::RegDeleteValueW(key.h, existing.c_str());
    }

    const std::wstring data = Widen(command);
    rc = ::RegSetValueExW(key.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          DWORD((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return wrap("write registry value", sysErr(rc));
    // Turned on here after the user turned it off in Task Manager: drop that
    // mark too, or Windows would still skip the entry at login.
    Key approved;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, Widen(opts_.approvedKey).c_str(), 0, KEY_SET_VALUE, &approved.h) ==
        ERROR_SUCCESS) {
      ::RegDeleteValueW(approved.h, name.c_str());
    }
    return {};
  }

  // Task Manager turns an entry off without touching the Run value: it marks
  // it in StartupApproved\Run, which Explorer reads at login.
  bool TurnedOffByUser() override {
    auto exe = executable();
    if (!exe.Ok()) return false;
    Key run;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, Widen(opts_.key).c_str(), 0, KEY_QUERY_VALUE, &run.h) != ERROR_SUCCESS) {
      return false;
    }
    LSTATUS findStatus;
    const std::wstring name = findEntry(run.h, exe.value, findStatus);
    if (name.empty()) return false;
    BYTE state[64] = {};
    DWORD size = sizeof state;
    if (::RegGetValueW(HKEY_CURRENT_USER, Widen(opts_.approvedKey).c_str(), name.c_str(), RRF_RT_REG_BINARY, nullptr,
                       state, &size) != ERROR_SUCCESS ||
        size == 0) {
      return false;
    }
    return (state[0] & 1) != 0;
  }

  core::Error Disable() override {
    auto exe = executable();
    if (!exe.Ok()) return wrap("get executable path", exe.err);
    Key key;
    LSTATUS rc =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, Widen(opts_.key).c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key.h);
    if (rc == ERROR_FILE_NOT_FOUND) return {};  // no key, no entry
    if (rc != ERROR_SUCCESS) return wrap("open registry key", sysErr(rc));
    LSTATUS findStatus;
    std::wstring existing = findEntry(key.h, exe.value, findStatus);
    if (findStatus != ERROR_SUCCESS) return wrap("list registry values", sysErr(findStatus));
    if (existing.empty()) return {};
    rc = ::RegDeleteValueW(key.h, existing.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return wrap("delete registry value", sysErr(rc));
    return {};
  }

 private:
  core::Result<std::string> executable() const {
    if (!opts_.executable.empty()) return opts_.executable;
    return selfPath();
  }

  RunKeyOptions opts_;
};

}  // namespace

std::string QuoteCommandArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string CommandProgram(std::string_view command) {
  size_t b = command.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = command.find_last_not_of(" \t");
  command = command.substr(b, e - b + 1);
  if (command[0] == '"') {
    size_t close = command.find('"', 1);
    return std::string(command.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(command.substr(0, command.find_first_of(" \t")));
}

std::unique_ptr<Autostart> NewRunKeyAutostart(RunKeyOptions opts) {
  return std::make_unique<RunKeyAutostart>(std::move(opts));
}

}  // namespace platform
