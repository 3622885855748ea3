/*
 * Builds the edit-conflict text: version 3 sent against a current 5 reads "你手上是 v3，现在是 v5", and a
 * note of blanks shows as "（空）".
 */
#include "server/messages.h"

#include "domain/validate_text.h"

namespace tamrisk::messages {

std::string version_conflict(int64_t sent_version, int64_t current_version, std::string_view note) {
  std::string_view trimmed = domain::trim_white_space(note);
  return "这一版已经被别人改过了（你手上是 v" + std::to_string(sent_version) + "，现在是 v" +
         std::to_string(current_version) + "）。当前内容：" +
         (trimmed.empty() ? std::string("（空）") : std::string(trimmed));
}

}  // namespace tamrisk::messages
