#include "platform/linux/autostart.h"

#include <sys/stat.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/file.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

core::Error sysError(const std::error_code& ec) { return core::Error::New(ec.message()); }

core::Error wrap(const std::string& what, const core::Error& cause) { return core::Wrapf(cause, "autostart: " + what); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Undoes the string-value escapes of a desktop entry: \s \n \t \r \\.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const char c = v[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
}

std::string escapeValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The keys of the [Desktop Entry] group with their values as written.
std::map<std::string, std::string> entryKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  std::istringstream in{std::string(text)};
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && isBlank(key.back())) key.pop_back();
    size_t start = eq + 1;
    while (start < line.size() && isBlank(line[start])) ++start;
    keys.emplace(key, line.substr(start));  // the first one counts
  }
  return keys;
}

std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of "Exec" in the [Desktop Entry] group, as written.
std::optional<std::string> readExec(const fs::path& file) {
  auto text = readText(file);
  if (!text) return std::nullopt;
  auto keys = entryKeys(*text);
  auto it = keys.find("Exec");
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

core::Result<std::string> selfPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return sysError(ec);
  const char* appImage = std::getenv("APPIMAGE");
  const char* appDir = std::getenv("APPDIR");
  return ExecutablePath(p.string(), AppImageOf(appImage ? appImage : "", appDir ? appDir : "", p.string()));
}

class XDGAutostart : public Autostart {
 public:
  explicit XDGAutostart(AutostartOptions o) : opts_(std::move(o)) {}

  core::Error Enable(const std::vector<std::string>& args) override {
    auto exe = executable();
    if (!exe.Ok()) return wrap("get executable path", exe.err);
    std::string exec = QuoteExecArg(exe.value);
    for (const std::string& a : args) exec += " " + QuoteExecArg(a);

    auto dir = folder();
    if (!dir.Ok()) return wrap("open autostart folder", dir.err);
    std::error_code ec;
    fs::create_directories(dir.value, ec);
    if (ec) return wrap("open autostart folder", sysError(ec));

    const fs::path target = dir.value / (AutostartName(opts_.appName) + ".desktop");
    auto existing = find(dir.value, exe.value);
    if (existing.Ok() && !existing.value.empty() && existing.value != target) {
      fs::remove(existing.value, ec);  // best effort; the new entry is written anyway
    }

    std::ostringstream body;
    body << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << escapeValue(opts_.appName) << "\n";
    if (!opts_.comment.empty()) body << "Comment=" << escapeValue(opts_.comment) << "\n";
    // Once the executable is gone (uninstalled, moved) the desktop skips the entry.
    body << "TryExec=" << escapeValue(exe.value) << "\n";
    body << "Exec=" << exec << "\n";
    if (!opts_.iconName.empty()) body << "Icon=" << escapeValue(opts_.iconName) << "\n";
    body << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    if (auto err = core::WriteFileAtomic(target.string(), body.str(), 0644)) return wrap("write entry", err);
    return {};
  }

  bool TurnedOffByUser() override {
    auto exe = executable();
    auto dir = folder();
    if (!exe.Ok() || !dir.Ok()) return false;
    // This executable's entry; else the one under our name, which a copy at
    // an earlier path may have left and which Enable would overwrite.
    auto existing = find(dir.value, exe.value);
    fs::path entry = existing.Ok() && !existing.value.empty() ? existing.value
                                                              : dir.value / (AutostartName(opts_.appName) + ".desktop");
    auto text = readText(entry);
    return text && EntryTurnedOff(*text);
  }

  core::Error Disable() override {
    auto exe = executable();
    if (!exe.Ok()) return wrap("get executable path", exe.err);
    auto dir = folder();
    if (!dir.Ok()) return wrap("open autostart folder", dir.err);
    auto existing = find(dir.value, exe.value);
    if (!existing.Ok()) return wrap("list entries", existing.err);
    std::error_code ec;
    if (!existing.value.empty()) {
      fs::remove(existing.value, ec);  // an entry already gone is no error
      if (ec) return wrap("delete entry", sysError(ec));
    }
    // The entry that a copy at an earlier path wrote under our name would
    // otherwise go on starting that copy (or, once it is gone, nothing).
    const fs::path named = dir.value / (AutostartName(opts_.appName) + ".desktop");
    if (named != existing.value && olderCopysEntry(named, exe.value)) {
      fs::remove(named, ec);
      if (ec) return wrap("delete entry", sysError(ec));
    }
    return {};
  }

 private:
  core::Result<std::string> executable() const {
    if (!opts_.executable.empty()) return opts_.executable;
    return selfPath();
  }

  core::Result<fs::path> folder() const {
    if (!opts_.configHome.empty()) return fs::path(opts_.configHome) / "autostart";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return fs::path(xdg) / "autostart";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return fs::path(home) / ".config" / "autostart";
    return core::Error::New("neither $XDG_CONFIG_HOME nor $HOME is set");
  }

  // Whether `file` is an entry that a copy of this program at another path
  // wrote: it starts a program of the same file name as `exe` (or, for an
  // AppImage, whose name changes with the version, one under our
  // application name) hidden, as Enable writes it. A user's own entry under
  // the same name for another program is left alone.
  bool olderCopysEntry(const fs::path& file, const std::string& exe) const {
    auto text = readText(file);
    if (!text) return false;
    auto keys = entryKeys(*text);
    auto exec = keys.find("Exec");
    if (exec == keys.end()) return false;
    const std::string program = ExecProgram(exec->second);
    if (program.empty() || !unescapeValue(exec->second).ends_with(" --hidden")) return false;
    auto name = keys.find("Name");
    const bool sameName = name != keys.end() && unescapeValue(name->second) == opts_.appName;
    return fs::path(program).filename() == fs::path(exe).filename() || (sameName && program.ends_with(".AppImage"));
  }

  // The first entry (in name order) whose program is `exe`; an empty path
  // when there is none. A missing folder holds no entry.
  static core::Result<fs::path> find(const fs::path& dir, const std::string& exe) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return fs::path();
      return sysError(ec);
    }
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return sysError(ec);
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      auto exec = readExec(f);
      if (exec && ExecProgram(*exec) == exe) return f;
    }
    return fs::path();
  }

  AutostartOptions opts_;
};

}  // namespace

std::string ExecutablePath(std::string_view procSelfExe, std::string_view appImage) {
  if (!appImage.empty() && appImage[0] == '/') return std::string(appImage);
  constexpr std::string_view kDeleted = " (deleted)";
  if (procSelfExe.ends_with(kDeleted)) procSelfExe.remove_suffix(kDeleted.size());
  return std::string(procSelfExe);
}

namespace {

// The file's device and inode, links followed.
std::optional<std::pair<dev_t, ino_t>> fileID(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

std::string AppImageOf(std::string_view appImage, std::string_view appDir, std::string_view selfExe) {
  if (appImage.empty() || appImage[0] != '/' || appDir.empty() || appDir[0] != '/') return "";
  std::error_code ec;
  const fs::path dir = fs::canonical(fs::path(appDir), ec);
  if (ec || dir == dir.root_path()) return "";
  const fs::path exe = fs::canonical(fs::path(selfExe), ec);
  if (ec) return "";
  // Inside: the folder's own path, then a separator, then more.
  const std::string d = dir.string() + "/";
  if (exe.string().compare(0, d.size(), d) != 0) return "";
  // The image's mount, not a folder somewhere on the disk that holds the agent.
  auto at = fileID(dir.string());
  auto parent = fileID(dir.parent_path().string());
  if (!at || !parent || at->first == parent->first) return "";
  if (!fs::is_regular_file(fs::path(appImage), ec)) return "";
  return std::string(appImage);
}

std::string LauncherOf(std::string_view claimed, std::string_view selfExe, const std::vector<std::string>& besideSelf) {
  if (claimed.empty() || claimed[0] != '/') return "";
  auto got = fileID(std::string(claimed));
  if (!got) return "";
  std::error_code ec;
  const fs::path exe = fs::canonical(fs::path(selfExe), ec);
  if (ec) return "";
  auto self = fileID(exe.string());
  if (self && *self == *got) return "";  // the agent itself is no launcher
  for (const std::string& rel : besideSelf) {
    auto expected = fileID((exe.parent_path() / rel).string());
    if (expected && *expected == *got) return std::string(claimed);
  }
  return "";
}

bool EntryTurnedOff(std::string_view fileText) {
  auto keys = entryKeys(fileText);
  auto is = [&](const char* key, const char* value) {
    auto it = keys.find(key);
    return it != keys.end() && it->second == value;
  };
  return is("Hidden", "true") || is("X-GNOME-Autostart-enabled", "false");
}

std::string QuoteExecArg(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string exec;
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) {
    exec = arg;
  } else {
    exec = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      exec += c;
    }
    exec += "\"";
  }
  // Field codes start with "%": a literal one is doubled.
  std::string out;
  for (char c : exec) {
    out += c;
    if (c == '%') out += '%';
  }
  return escapeValue(out);
}

std::string ExecProgram(std::string_view execValue) {
  const std::string v = unescapeValue(execValue);
  size_t i = 0;
  while (i < v.size() && isBlank(v[i])) ++i;
  std::string prog;
  if (i < v.size() && v[i] == '"') {
    for (++i; i < v.size() && v[i] != '"'; ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      prog += v[i];
    }
  } else {
    for (; i < v.size() && !isBlank(v[i]); ++i) prog += v[i];
  }
  std::string out;
  for (size_t k = 0; k < prog.size(); ++k) {
    out += prog[k];
    if (prog[k] == '%' && k + 1 < prog.size() && prog[k + 1] == '%') ++k;
  }
  return out;
}

std::unique_ptr<Autostart> NewXDGAutostart(AutostartOptions opts) {
  return std::make_unique<XDGAutostart>(std::move(opts));
}

}  // namespace platform
