// The texts of the server's error answers, each spelled once: a constant for
// a fixed text, a small factory for a text that names a value. The handler
// that answers picks the kind (and so the status) where it answers: some
// texts are answered with more than one. The page, the agents and the tests
// look for these exact texts, so they change only on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrisk::messages {

// Joins the two with no separator, quoting or length limit, so a prefix has to bring its own
// closing "：". with_value("任务不存在：", "t1") gives "任务不存在：t1", and an empty value leaves the bare
// prefix.
inline std::string with_value(std::string_view text, std::string_view value) {
  std::string out(text);
  out += value;
  return out;
}

// ---- sessions, roles and the owner

inline constexpr char kSignInFirst[] = "请先登录";
// The shorter refusal of the routes that name their writer or recipient.
inline constexpr char kSignInToContinue[] = "先登录";
// The general owner refusal. Inviting, viewing codes and revoking codes have wordings of their own
// below, which a change here does not reach.
inline constexpr char kOwnerOnly[] = "只有工作区的主人能做这件事";
inline constexpr char kViewerReadsOnly[] = "你是只读成员，不能修改日程";

// ---- accounts and invite codes

inline std::string code_not_found(std::string_view value) { return with_value("没有这个邀请码：", value); }
// Echoes the address as passed, so the reader can spot the typing error.
inline std::string email_looks_wrong(std::string_view email) { return with_value("邮箱看起来不对：", email); }
// The 8 is part of the text and not taken from a constant, so it has to move together with the
// length check.
inline constexpr char kPasswordTooShort[] = "密码至少 8 位";
inline constexpr char kBlankName[] = "名字不能是空的";
inline constexpr char kAlreadyBootstrapped[] = "已经有人了 —— 这个接口只在第一次运行时用";
// Names both fields without saying which was wrong, so the text does not reveal whether the
// account exists. kWrongRecovery does the same for recovery codes.
inline constexpr char kWrongLogin[] = "邮箱或密码不对";
inline constexpr char kWrongRecovery[] = "邮箱或恢复码不对";
// Close in meaning to kNoSuchAccount but a different string, so the two cannot be swapped where
// the exact text matters.
inline constexpr char kNoSuchAccountForCode[] = "账号不存在";
inline constexpr char kWrongCurrentPassword[] = "当前密码不对";
inline constexpr char kOwnerOnlyInvites[] = "只有工作区的主人能发邀请";
inline constexpr char kOwnerOnlySeesCodes[] = "只有工作区的主人能看邀请码";
inline constexpr char kOwnerOnlyRevokesCodes[] = "只有工作区的主人能作废邀请码";
// Gives the reason for the refusal: a used code is the record of how someone joined. Removing that
// person is a separate step in member management.
inline constexpr char kUsedCodeStays[] =
    "这个邀请码已经被用过了（有人靠它进了工作区），不能删 —— 它是一条记录；要移除那个人请去成员管理";
inline constexpr char kNoSuchCode[] = "邀请码不存在";
inline constexpr char kCodeUsed[] = "这个邀请码已经用过了";
inline constexpr char kCodeExpired[] = "这个邀请码过期了";
// Worded for losing a race, where someone else took the code a moment earlier; kCodeUsed speaks of
// one that was already spent.
inline constexpr char kCodeJustTaken[] = "这个邀请码刚被别人用掉了";
inline constexpr char kEmailTaken[] = "这个邮箱已经有账号了，直接登录吧";
// The role names are spelled as a client sends them. The owner role is not offered, and
// kOwnerRoleFixed covers attempts to change the owner's.
inline constexpr char kRoleEditorOrViewer[] = "角色只能是 editor 或 viewer";
inline constexpr char kNoSuchAccount[] = "没有这个账号";
inline constexpr char kOwnerRoleFixed[] = "不能改主人的角色";

// ---- places, weather and meetings

inline std::string ip_location_failed(std::string_view value) { return with_value("IP 定位失败：", value); }
inline constexpr char kBlankCity[] = "城市名不能为空";
// The name sits inside the sentence, which with_value cannot do as it only appends. A blank name
// would leave empty brackets; kBlankCity is the text for that.
inline std::string city_not_found(std::string_view name) {
  return "高德找不到「" + std::string(name) + "」这个城市";
}
// This and the next two separate the reasons a time rules out a meeting: none set, already past,
// or too far ahead.
inline constexpr char kMeetingNeedsTime[] = "这条活动没有时间，预约不了会议 —— 先给它定个时间";
inline constexpr char kMeetingOver[] = "这条活动已经结束了，预约不了会议";
// The 30 days are spelled in the text, so a changed limit needs a change here as well.
inline constexpr char kMeetingTooFar[] = "飞书最多只能预约 30 天以内的会议 —— 这条活动太远了";
// Tells the reader both ways out, cancelling in the meeting client or clearing the number, because
// without a reservation ID there is nothing to cancel from here.
inline constexpr char kNotOurReservation[] =
    "这场会议不是 Tamrisk 预约的（没有预约 ID）—— 请到飞书客户端里取消，或者直接清掉会议号";

// ---- share links

inline constexpr char kPrivateNotShareable[] = "私密活动不能生成公开链接 —— 先改成「共享」";
// Belongs with kShareScope: of the two scopes, sharing a single activity is the one that needs
// taskId. Both texts keep the request's own field names untranslated.
inline constexpr char kShareNeedsTaskId[] = "只分享一条活动时要给 taskId";
inline constexpr char kShareScope[] = "scope 只能是 task 或 all";
// Covers a share that never existed and one that was withdrawn, so the answer does not tell them
// apart.
inline constexpr char kNoSuchShare[] = "没有这条分享，或者已经撤回";
// For opening the page of a link; kShareFeedTooOften is the counterpart for programs pulling its
// feed.
inline constexpr char kSharePageTooOften[] = "这个链接打开得太频繁了";
inline constexpr char kShareFeedTooOften[] = "这个链接拉得太频繁了";
inline constexpr char kDeadShareLink[] = "这个分享链接已失效";

// ---- subscribed calendars

inline std::string source_not_found(std::string_view value) { return with_value("订阅不存在：", value); }
inline std::string refresh_aborted(std::string_view value) { return with_value("同步任务异常终止：", value); }
inline constexpr char kFeedAddressScheme[] = "订阅地址必须以 http:// 或 https:// 开头";

// ---- booking links

inline constexpr char kLinkTitle[] = "标题不能为空，且不超过 60 字";
// From 15 to 120 in steps of 15 there are eight valid lengths; 45 fits, 50 falls between two
// steps.
inline constexpr char kLinkDuration[] = "时长只能是 15–120 分钟、按 15 分钟递增";
inline constexpr char kNoSuchLink[] = "没有这个预约链接";
// Missing and disabled links share this text, while kNoSuchLink speaks only of a missing one.
inline constexpr char kDeadBookingLink[] = "这个预约链接不存在或已停用";
// Meant for a slot that was on offer when the page was loaded, hence the advice to refresh.
inline constexpr char kSlotGone[] = "这个时间已经不可约了，刷新一下换个时段";
inline constexpr char kBookingPageTooOften[] = "打开得太频繁了，请稍后再试";
inline constexpr char kBookingTooOften[] = "预约太频繁了，请稍后再试";
// The text counts characters, not bytes: 40 Chinese characters take 120 bytes in UTF-8, so a byte
// count would refuse names this sentence allows.
inline constexpr char kBookerName[] = "名字不能为空，且不超过 40 字";
inline constexpr char kBookerEmailTooLong[] = "邮箱太长了，最多 254 个字符";
inline constexpr char kBookerNoteTooLong[] = "备注太长了，最多 2000 字";

// ---- mounted folders

inline std::string mount_not_found(std::string_view value) { return with_value("没有这个挂载点：", value); }
// Fits a path that does not exist as well as one that is a file, since the text asks for an
// existing folder.
inline std::string not_a_folder(std::string_view value) { return with_value("这个路径不是一个存在的文件夹：", value); }
inline constexpr char kNoFolderDialog[] = "打不开系统文件夹对话框：这台机器没有桌面";
// Reports a choice made by the user, whereas kNoFolderDialog means the dialog could not be opened
// at all.
inline constexpr char kNoFolderPicked[] = "没有选文件夹（取消了）";

// ---- the server itself

inline constexpr char kNoSuchRoute[] = "没有这个接口";
// Any write that met a full disk (or a full quota): nothing of it was kept.
inline constexpr char kDiskFull[] = "磁盘满了，这次的改动没有存上 —— 先清理磁盘";
// An upload's bytes could not be written for another reason than space.
inline constexpr char kUploadNotWritten[] = "上传的内容没能写进磁盘，这次没有存上 —— 请再试一次";

// ---- the desktop

inline std::string opener_failed(std::string_view value) { return with_value("唤起浏览器失败：", value); }
// Lists the accepted schemes by name, so a newly accepted one has to be added here too.
inline constexpr char kOpenableLinks[] = "只支持 http/https/mailto 链接";

// ---- stored secrets

inline std::string unknown_secret_name(std::string_view value) { return with_value("不认识的密钥名：", value); }
inline constexpr char kBlankSecret[] = "值不能为空";

// ---- tasks

inline std::string task_not_found(std::string_view id) { return with_value("任务不存在：", id); }
// States the same condition as task_not_found but without echoing the id.
inline constexpr char kNoSuchActivity[] = "这条活动不存在";
inline std::string member_not_found(std::string_view id) { return with_value("成员不存在：", id); }
inline constexpr char kCreatorOnlyDeletes[] = "只有创建人能删这条活动";
// Wider than kCreatorOnlyParticipants: this one names visibility as well, so choose by the fields
// the request touched.
inline constexpr char kCreatorOnlyVisibilityOrParticipants[] = "只有创建人能改这条活动的可见性或参与者";
inline constexpr char kCreatorOnlyParticipants[] = "只有创建人能改这条活动的参与者";
inline constexpr char kNotRepeating[] = "它不是重复活动";
// Says that the copy was written and only reading it back failed, so it must not be used for a
// write that did not happen.
inline constexpr char kDetachedCopyUnreadable[] = "副本写进去了但读不回来";
// "这一版已经被别人改过了（你手上是 v<sent>，现在是 v<current>）。当前内容：<note>",
// the note trimmed, "（空）" when blank. The page looks for "已经被别人改过".
std::string version_conflict(int64_t sent_version, int64_t current_version, std::string_view note);

// ---- agents

inline constexpr char kNoAgentBearer[] = "缺少 Authorization: Bearer <agent token>";
// Unknown and revoked tokens get different texts, so an agent can tell a mistyped token from one
// that was withdrawn.
inline constexpr char kUnknownAgentToken[] = "这个 agent token 不认识";
inline constexpr char kRevokedAgentToken[] = "这个 agent token 已被撤销";
// The token is recognised here but its agent's member is gone; kAgentDeleted is the same for the
// agent itself.
inline constexpr char kAgentMemberGone[] = "token 对应的 agent 成员已删除";
inline constexpr char kAgentDeleted[] = "token 对应的 agent 已删除";
inline constexpr char kNoAgentOwner[] = "找不到这个 agent 的主人";
// "这个 agent 没有 `<scope>` 权限（它现在有：<held, comma-separated>）"
inline std::string missing_scope(std::string_view scope, std::string_view held) {
  // `held` goes in as one ready-joined string. With "tasks:write" and "read" the text ends in
  // "它现在有：read）", and an empty `held` leaves nothing after the colon.
  return "这个 agent 没有 `" + std::string(scope) + "` 权限（它现在有：" + std::string(held) + "）";
}
inline constexpr char kReadTooFast[] = "读得太快了";
// The limit of 60 is spelled here and again in kTaskWriteTooFast, so both texts must change with
// it. kReadTooFast names no number.
inline constexpr char kWriteTooFast[] = "写得太快了：每分钟最多 60 次";
inline constexpr char kTaskWriteTooFast[] = "写得太快了：每分钟最多 60 次（防止 agent 失控）";
inline constexpr char kNoTasksWriteScope[] = "这个 token 没有 tasks:write";
// The fixed scope texts name what is lacking but not what the token holds; missing_scope gives
// both.
inline constexpr char kNoPlanningScope[] = "这个 token 没有 tasks:write / me:write";
inline constexpr char kNoReadScope[] = "这个 token 没有 read";
// Points to a gap in the server's own route set-up and not to a mistake in the agent's request.
inline constexpr char kRouteWithoutFrame[] = "这个 agent 路由没有登记它的检查步骤";
inline constexpr char kTokenTooOld[] = "token 太老，重新换一个";
inline constexpr char kTokenTooOldToList[] = "这个 token 还很老（v21 之前建的），重新发个邀请码换一个即可";
inline constexpr char kNameTheCode[] = "给它起个名字";
inline constexpr char kNameTheToken[] = "给这个 token 起个名字（比如「笔记本上的 claude」）";
inline constexpr char kNoSuchMemberForToken[] = "这个成员不存在";
inline constexpr char kTokensAreForAgents[] = "只能给 agent 成员发 token（先把这个人建成 agent）";
inline constexpr char kNoSuchToken[] = "没有这个 token";
// Folds expired, used and foreign codes into one answer, so the sender does not learn which
// applies.
inline constexpr char kCodeUnusable[] = "这个码不能用（过期、已用过、或不是这个服务器发的）";
inline constexpr char kNobodyMatched[] = "没匹配到人（用成员名字或 id）";
// Spells out the fields an agent may change, so this list has to follow the set that is accepted.
inline constexpr char kNothingAgentsMayChange[] =
    "没有可改的字段（agent 只能改标题/备注/时间/地点/参与者/状态）";

// ---- members, invitations and meetings

inline std::string tamrisker_not_found(std::string_view value) { return with_value("没有这个 tamrisker：", value); }
inline std::string join_request_not_found(std::string_view value) { return with_value("没有这条加入请求：", value); }
// The quoted name shows exactly what clashed, including blanks or case that are easy to overlook.
inline std::string member_name_taken(std::string_view name) {
  return "已经有一个叫「" + std::string(name) + "」的了";
}
// Refuses a deletion that would leave the workspace with nobody in it.
inline constexpr char kLastTamrisker[] = "这是最后一个 tamrisker，删了工作区就没人了";

inline constexpr char kNoSuchTamrisker[] = "这个 tamrisker 不存在";
inline constexpr char kTamriskerDeleted[] = "这个 tamrisker 已被删除";
inline constexpr char kPrivateNotInvitable[] = "私密活动不能邀请别人 —— 先改成「共享」";
// "有 <n> 个账号都叫「<name>」——先请主人在设置里改名", as agents are told.
inline std::string accounts_share_a_name(size_t count, std::string_view name) {
  return "有 " + std::to_string(count) + " 个账号都叫「" + std::string(name) + "」——先请主人在设置里改名";
}
// Speaks of someone who cannot receive an in-app invitation, while no_account_to_invite tells the
// inviting person whom they can invite instead.
inline std::string no_account_for_in_app(std::string_view name) {
  return "「" + std::string(name) + "」还没有 Tamrisk 账号，收不到系统内邀请";
}
// "有 <n> 个账号都叫「<name>」——先在设置里改个名再邀请", as people are told.
inline std::string accounts_share_a_name_to_invite(size_t count, std::string_view name) {
  return "有 " + std::to_string(count) + " 个账号都叫「" + std::string(name) + "」——先在设置里改个名再邀请";
}
inline std::string no_account_to_invite(std::string_view name) {
  return "「" + std::string(name) + "」还没有 Tamrisk 账号 —— 只能在系统内邀请已有账号的 tamrisker";
}
// Gives the order of steps: the person joins the workspace first and is invited to the activity
// afterwards.
inline std::string not_signed_up(std::string_view address) {
  return "「" + std::string(address) + "」还没注册 Tamrisk —— 先在工作区里邀请他加入，再邀请他参加活动";
}
inline std::string already_a_tamrisker(std::string_view name) {
  return "「" + std::string(name) + "」已经在这个工作区里了";
}
// "internal" and "memberId" are request terms and stay untranslated so the client can match them
// to what it sent.
inline constexpr char kInAppNeedsMemberId[] = "internal 邀请要给 memberId";
inline constexpr char kCreatorOnlyInvites[] = "只有创建人能邀请参与者";
inline constexpr char kPrivateNotInvitableHere[] = "这是私密活动 —— 先把它改成「共享」再邀请别人";
// "Later than" is strict, so a window whose two ends are equal falls under this text too.
inline constexpr char kWindowBackwards[] = "to 必须晚于 from";
inline constexpr char kNoSuchInvitation[] = "没有这条邀请";
// Withdrawing works only while an invitation is unanswered; this is the text once a reply exists.
inline constexpr char kInvitationAnswered[] = "对方已经答复了，撤回不了";
inline constexpr char kNotYourRequest[] = "这条请求不是发给你的";
// `status` appears in the brackets exactly as given, so the caller decides its wording and
// language.
inline std::string request_decided(std::string_view status) {
  return "这条请求已经处理过了（" + std::string(status) + "）";
}
inline constexpr char kNoCommonFreeTime[] = "这段时间里没有共同空档（可以给个更宽的窗口）";
inline constexpr char kTimeOutOfRange[] = "时间超出范围";

// ---- day plans

inline constexpr char kNoPlanItem[] = "至少给一项";
// Together with kNoPlanItem this states a range of 1 to 50 items; the 50 is fixed in the text.
inline constexpr char kTooManyPlanItems[] = "一次最多 50 项";
inline constexpr char kPlanItemUntitled[] = "每一项都要有标题";
// "Not later than" includes equality: an item from 10:00 to 10:00 is described correctly by this
// text.
inline std::string plan_item_ends_too_early(std::string_view title) {
  return "「" + std::string(title) + "」的结束时间不晚于开始时间";
}
inline constexpr char kTooManyParticipants[] = "参与者太多";
inline constexpr char kNoPlanToUndo[] = "没有可撤销的计划";
inline constexpr char kNotYourOwnersPlan[] = "这不是你主人的计划";
inline constexpr char kUndoOnlyOwnPlans[] = "只能撤销自己排的计划";
// Covers not yet applied, undone and discarded in one sentence; kPlanNotApplied is for the first
// case alone.
inline constexpr char kPlanNotAppliedOrGone[] = "这版计划还没应用，或已经撤销/丢弃了";
inline constexpr char kPlanNotApplied[] = "这版计划还没应用";
inline constexpr char kNoSuchPlan[] = "没有这份计划";
inline constexpr char kNotYourPlan[] = "这不是你的计划";
// For a plan that was already decided on, as opposed to kNoSuchPlan, where none was found.
inline constexpr char kPlanAlreadyDecided[] = "这份计划已经处理过了";
inline constexpr char kNoSuchItem[] = "没有这一项";
inline constexpr char kItemDurationWrong[] = "这一项的时长不对";
inline constexpr char kStartTooLarge[] = "新的开始时间太大了";
// Followed by the database's own text.
inline constexpr char kCannotBeginPlan[] = "开事务失败：";
// Also ends in a colon and is incomplete by itself: the caller appends the cause, as no factory
// does it here.
inline constexpr char kCannotCommitPlan[] = "提交计划失败：";

// ---- a task's discussion

inline constexpr char kEmptyMessage[] = "说点什么再发";
// The 8000 counts characters, as the text says, and is fixed in the string like the other limits.
inline constexpr char kMessageTooLong[] = "这条太长了（上限 8000 字）";

// ---- documents and files

inline std::string doc_not_found(std::string_view value) { return with_value("文档不存在：", value); }
inline std::string version_not_found(std::string_view value) { return with_value("没有这一版：", value); }
// A blob that is gone; blob_unreadable is for one whose reading failed, where the appended value
// can carry the cause.
inline std::string blob_missing(std::string_view value) { return with_value("blob 丢了：", value); }
inline std::string blob_unreadable(std::string_view value) { return with_value("读 blob 失败：", value); }
inline std::string task_id_invalid(std::string_view value) { return with_value("活动 id 不合法：", value); }
inline std::string work_folder_failed(std::string_view value) { return with_value("建工作目录失败：", value); }
inline std::string folder_not_opened(std::string_view value) { return with_value("打开目录失败：", value); }
inline constexpr char kNoDataFolder[] = "没有数据目录";
// The stored size comes first and the size on disk second. Both are int64_t, so swapped arguments
// compile and mislead. With "ab12", 100 and 96 it gives "blob ab12 大小不符：库里 100，磁盘 96".
inline std::string blob_size_differs(std::string_view hash, int64_t stored, int64_t on_disk) {
  return "blob " + std::string(hash) + " 大小不符：库里 " + std::to_string(stored) + "，磁盘 " +
         std::to_string(on_disk);
}
inline constexpr char kBlankDocName[] = "文档名字不能是空的";
inline constexpr char kEmptyContent[] = "内容不能是空的";
// Like kNoDataFolder, but it adds the consequence that documents cannot be stored.
inline constexpr char kNoDataFolderForDocs[] = "没有数据目录，存不了文档";

// ---- sync groups

inline constexpr char kNoSyncGroup[] = "还没加入同步组";
// Names both remedies, a relay address inside the sync code or the environment variable. The
// variable's name is plain text here and must match the one that is read.
inline constexpr char kNoSyncRelay[] =
    "没有配置同步中继：请在同步码里带上中继地址，或设置 TAMRISK_DEFAULT_RELAY";
// The expected prefix "TK1." is spelled in the text, so another code format needs new words here.
inline constexpr char kNotASyncCode[] = "这不是 Tamrisk 的同步码（应以 TK1. 开头）";
// The general complaint about a code's form; the three that follow name the part at fault: a
// missing key, a bad group id or a bad key.
inline constexpr char kSyncCodeShape[] = "同步码格式不对";
inline constexpr char kSyncCodeWithoutKey[] = "同步码缺少组密钥";
inline constexpr char kSyncCodeGroupId[] = "同步码里的组 id 不对";
inline constexpr char kSyncCodeGroupKey[] = "同步码里的组密钥不对";
inline std::string signing_failed(std::string_view value) { return with_value("设备私钥签名失败：", value); }
// Takes the status as text, so a numeric one has to be converted by the caller first.
inline std::string relay_refused(std::string_view status) { return with_value("中继拒绝了：", status); }
// The question in brackets offers an unreachable relay as a likely cause; the appended value holds
// the actual error. push_failed is its twin for sending.
inline std::string pull_failed(std::string_view value) { return with_value("拉不下来（中继连不上？）：", value); }
inline std::string pack_not_understood(std::string_view error) { return with_value("包内容不认识：", error); }
inline std::string push_failed(std::string_view value) { return with_value("推不上去（中继连不上？）：", value); }

// ---- mail replies

inline std::string events_query_failed(std::string_view value) { return with_value("查事件失败：", value); }
// For a failure to save a reply, after the event query that events_query_failed reports on.
inline std::string reply_not_stored(std::string_view value) { return with_value("存回复失败：", value); }

}  // namespace tamrisk::messages
