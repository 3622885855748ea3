#include "store/ics_reader.h"

#include <fmt/format.h>

namespace tamrisk::ics {
namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Walks the text line by line, joining folded lines (a line break followed by
// one space or tab continues the previous line). CRLF, LF and lone CR all end
// a line, since feeds in the wild mix them.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  bool next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    line.assign(raw_line());
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
      ++pos_;
      line += raw_line();
    }
    return true;
  }

 private:
  std::string_view raw_line() {
    size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return line;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The position of the colon that ends name and parameters; colons inside a
// quoted parameter value do not count.
size_t value_colon(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

}  // namespace

const IcsProperty* IcsComponent::find(std::string_view upper_name) const {
  for (const IcsProperty& p : properties)
    if (p.name == upper_name) return &p;
  return nullptr;
}

std::expected<std::vector<IcsComponent>, std::string> read_calendars(std::string_view text) {
  std::vector<IcsComponent> calendars;
  // Open components, innermost last; each is moved into its parent when closed.
  std::vector<IcsComponent> open;
  std::string line;
  LineReader reader(text);
  while (reader.next(line)) {
    size_t colon = value_colon(line);
    if (colon == std::string_view::npos) continue;
    std::string_view head = std::string_view(line).substr(0, colon);
    std::string_view value = std::string_view(line).substr(colon + 1);
    size_t semi = head.find(';');
    std::string name = upper_ascii(head.substr(0, semi));
    if (name == "BEGIN") {
      if (open.size() >= kMaxDepth)
        return std::unexpected(fmt::format("组件嵌套超过 {} 层", kMaxDepth));
      open.push_back(IcsComponent{upper_ascii(trim_ascii(value)), {}, {}});
    } else if (name == "END") {
      std::string closing = upper_ascii(trim_ascii(value));
      if (open.empty()) return std::unexpected(fmt::format("多余的 END:{}", closing));
      if (open.back().name != closing)
        return std::unexpected(
            fmt::format("END:{} 与 BEGIN:{} 不配对", closing, open.back().name));
      IcsComponent done = std::move(open.back());
      open.pop_back();
      if (!open.empty()) {
        open.back().children.push_back(std::move(done));
      } else if (done.name == "VCALENDAR") {
        calendars.push_back(std::move(done));
      }
    } else if (!open.empty()) {
      std::string params = semi == std::string_view::npos ? std::string()
                                                          : std::string(head.substr(semi + 1));
      open.back().properties.push_back(
          IcsProperty{std::move(name), std::move(params), std::string(value)});
    }
  }
  if (!open.empty()) return std::unexpected(fmt::format("缺少 END:{}", open.back().name));
  if (calendars.empty()) return std::unexpected(std::string("没有 BEGIN:VCALENDAR"));
  return calendars;
}

}  // namespace tamrisk::ics
