// The two help dialogs: the keyboard shortcuts (only listed here; the
// keyboard layer handles them) and the about card.
import { Modal } from "./Modal";

const SHORTCUT_GROUPS: { title: string; rows: { keys: string[][]; label: string }[] }[] = [
  {
    title: "日历视图",
    rows: [
      { keys: [["1"], ["D"]], label: "显示日视图" },
      { keys: [["0"], ["W"]], label: "显示周视图" },
      { keys: [["M"]], label: "显示月视图" },
    ],
  },
  {
    title: "日历导航",
    rows: [
      { keys: [["T"]], label: "转到今天" },
      { keys: [["Alt", "T"]], label: "左对齐今天" },
      { keys: [["J"]], label: "跳到下周" },
      { keys: [["K"]], label: "跳到上周" },
      { keys: [["."]], label: "转到日期…" },
    ],
  },
  {
    title: "活动",
    rows: [
      { keys: [["C"]], label: "创建活动…" },
      { keys: [["Ctrl", "F"]], label: "搜索活动" },
      { keys: [["Ctrl", "K"]], label: "命令菜单…" },
      { keys: [["?"]], label: "打开这个快捷键面板" },
    ],
  },
  {
    title: "通用",
    rows: [
      { keys: [["\\"]], label: "显示 / 隐藏内容面板" },
      { keys: [["Ctrl", "\\"]], label: "显示 / 隐藏侧栏" },
      { keys: [["Ctrl", ","]], label: "前往设置" },
      { keys: [["Ctrl", "Shift", "L"]], label: "切换深色 / 浅色" },
      { keys: [["Esc"]], label: "关闭当前浮层" },
    ],
  },
];

export function ShortcutsDialog({ onClose }: { onClose(): void }) {
  return (
    <Modal label="键盘快捷键" class="shortcuts-dialog" onClose={onClose} escape>
      <h2>键盘快捷键</h2>
      {SHORTCUT_GROUPS.map((group) => (
        <section key={group.title} class="shortcut-group">
          <h3>{group.title}</h3>
          {group.rows.map((row) => (
            <div key={row.label} class="shortcut-row">
              <span class="dlg-grow">{row.label}</span>
              <span class="shortcut-keys">
                {row.keys.map((combo, i) => (
                  <span key={i} class="shortcut-combo">
                    {i > 0 && <span class="shortcut-or">或</span>}
                    {combo.map((key) => (
                      <kbd key={key}>{key}</kbd>
                    ))}
                  </span>
                ))}
              </span>
            </div>
          ))}
        </section>
      ))}
    </Modal>
  );
}

const PILLARS: [string, string][] = [
  ["朋友的日程，摆在一起看", "谁这周忙、谁周末空，一眼就明白。不想露的那部分，随手收起来。"],
  ["约好了，就能直接开工", "活动里就有文档和文件 —— 不用再换个软件\"开始协作\"。"],
  ["agent 也在这张日历上", "它改了哪条、写了什么，都带着署名，一眼看得见来龙去脉。"],
];

const FACTS: [string, string][] = [
  ["数据库", "本机 SQLite 单文件（复制即备份）"],
  ["工作区文件", "本机目录，用你惯用的程序打开"],
  ["联网", "不上云，只在你的私人网络里同步"],
];

export function AboutDialog({ version, onClose }: { version: string; onClose(): void }) {
  return (
    <Modal label="关于 Tamrisk" class="about-dialog" onClose={onClose} escape>
      <div class="about-mark" aria-hidden="true">
        T
      </div>
      <h2 class="about-name">Tamrisk</h2>
      <div class="about-version">版本 {version}</div>
      <p class="about-lead">和朋友一起安排生活的地方。</p>
      <p>
        约饭、约球、约一次说走就走的旅行，或者干脆一起把一件事做完 ——
        先看谁有空，再把事放到同一张日历上，然后就在那儿一起干。
      </p>
      <div class="about-pillars">
        {PILLARS.map(([title, text]) => (
          <div key={title} class="about-pillar">
            <strong>{title}</strong>
            <p>{text}</p>
          </div>
        ))}
      </div>
      <p class="about-local">日程存在你自己的硬盘上 —— 不上云，不发广告，也不拿你的数据训练任何东西。</p>
      <dl class="about-facts">
        {FACTS.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>
              <strong>{value}</strong>
            </dd>
          </div>
        ))}
      </dl>
      <button type="button" class="primary" onClick={onClose}>
        关闭
      </button>
    </Modal>
  );
}
