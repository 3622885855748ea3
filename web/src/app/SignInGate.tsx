// The gate before the calendar: the owner's first account, sign-in, joining
// with an invite code and resetting a forgotten password.
import { useEffect, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import { api, type SessionUserInfo } from "../lib/client";
import { getEmail, setEmail, setToken } from "../lib/storage";
import { errorText } from "../lib/errors";
import { isActingEnter } from "../lib/keys";

export type GateMode = "bootstrap" | "login" | "join" | "recover";
export type GateIntent = "login" | "bootstrap";

const SCREENS: Record<GateMode, { title: string; hint: string; button: string }> = {
  bootstrap: {
    title: "创建你的账号",
    hint: "这是这台 Tamrisk 的主人账号。建完之后工作区就上锁了，别人要有邀请码才能进。",
    button: "创建并进入",
  },
  login: { title: "登录 Tamrisk", hint: "你的日程在你自己这台机器上，登录只是为了让别人进不来。", button: "登录" },
  join: { title: "用邀请码加入", hint: "问邀请你的人要那串码。", button: "加入" },
  recover: { title: "重置密码", hint: "用创建账号时保存的恢复码。", button: "重置密码" },
};

type Field = "code" | "name" | "email" | "password" | "confirm";
const FIELDS: Record<GateMode, Field[]> = {
  bootstrap: ["name", "email", "password", "confirm"],
  login: ["email", "password"],
  join: ["code", "name", "email", "password", "confirm"],
  recover: ["email", "code", "password", "confirm"],
};

export interface SignInGateProps {
  forced: boolean;
  intent: GateIntent;
  invite: string;
  onDone(user: SessionUserInfo): void;
  onOpenWithoutAccount(): void;
}


export function SignInGate({ forced, intent, invite, onDone, onOpenWithoutAccount }: SignInGateProps) {
  // Nothing shows until the server has been asked, unless the root forces it.
  const [mode, setMode] = useState<GateMode | null>(forced ? (invite ? "join" : intent) : null);
  const [email, setEmailValue] = useState(getEmail);
  const [name, setName] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [code, setCode] = useState(invite);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);
  const forcedRef = useRef(forced);
  forcedRef.current = forced;

  useEffect(() => {
    if (forced) setMode(invite ? "join" : intent);
  }, [forced, intent, invite]);

  useEffect(() => {
    if (forced) return;
    let alive = true;
    api
      .me()
      .then((answer) => {
        // A gate forced meanwhile has already shown itself.
        if (!alive || forcedRef.current) return;
        if (answer?.user) onDone(answer.user);
        else if (answer?.needsBootstrap === true) onOpenWithoutAccount();
        else setMode((m) => m ?? (invite ? "join" : "login"));
      })
      .catch(() => alive && !forcedRef.current && onOpenWithoutAccount());
    return () => {
      alive = false;
    };
    // The question is asked once, when the gate first appears unforced.
  }, []);

  if (mode === null) return null;
  const screen = SCREENS[mode];
  const needsCode = mode === "join" || mode === "recover";
  const needsName = mode === "bootstrap" || mode === "join";
  const disabled =
    running ||
    email === "" ||
    password === "" ||
    (needsCode && code.trim() === "") ||
    (needsName && name.trim() === "");

  const switchTo = (next: GateMode, keepMessages = false) => {
    setMode(next);
    if (!keepMessages) {
      setNotice("");
      setError("");
    }
  };

  const submit = async () => {
    setNotice("");
    setError("");
    if (mode !== "login" && password !== confirm) {
      setError("两次输入的密码不一致");
      return;
    }
    setRunning(true);
    if (email.trim() !== "") setEmail(email);
    try {
      if (mode === "recover") {
        await api.recover({ email, code, newPassword: password });
        setMode("login");
        setPassword("");
        setConfirm("");
        setCode("");
        setNotice("密码已重置，请用新密码登录");
        return;
      }
      const answer =
        mode === "bootstrap"
          ? await api.bootstrap({ email, displayName: name, password })
          : mode === "login"
            ? await api.login({ email, password })
            : await api.accept({ code, email, displayName: name, password });
      setToken(answer.token);
      onDone(answer.user);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const onEnter = (e: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (isActingEnter(e)) {
      e.preventDefault();
      void submit();
    }
  };
  // Enter elsewhere does not submit: only the three fields above may.
  const noEnter = (e: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") e.preventDefault();
  };
  const value = (set: (v: string) => void) => (e: JSX.TargetedEvent<HTMLInputElement>) => set(e.currentTarget.value);

  const field = (f: Field) => {
    switch (f) {
      case "code":
        return (
          <label class="gate-field" key={f}>
            <span>{mode === "recover" ? "恢复码" : "邀请码"}</span>
            <input
              name="code"
              value={code}
              onInput={value(setCode)}
              placeholder={mode === "recover" ? "xxxx-xxxx-xxxx-xxxx-xxxx" : "粘贴那串码"}
              spellcheck={mode === "recover" ? false : undefined}
              autocomplete="off"
              onKeyDown={noEnter}
            />
          </label>
        );
      case "name":
        return (
          <label class="gate-field" key={f}>
            <span>怎么称呼你</span>
            <input
              name="displayName"
              value={name}
              onInput={value(setName)}
              onKeyDown={noEnter}
              placeholder="显示在日历上的名字"
            />
          </label>
        );
      case "email":
        return (
          <label class="gate-field" key={f}>
            <span>邮箱</span>
            <input
              name="email"
              type="email"
              autocomplete="username"
              value={email}
              onInput={value(setEmailValue)}
              onKeyDown={onEnter}
            />
          </label>
        );
      case "password":
        return (
          <label class="gate-field" key={f}>
            <span>{mode === "recover" ? "新密码" : "密码"}</span>
            <input
              name="password"
              type="password"
              autocomplete={mode === "login" ? "current-password" : "new-password"}
              placeholder={mode === "login" ? undefined : "至少 8 位"}
              value={password}
              onInput={value(setPassword)}
              onKeyDown={onEnter}
            />
          </label>
        );
      case "confirm":
        return (
          <label class="gate-field" key={f}>
            <span>确认密码</span>
            <input
              name="confirm"
              type="password"
              autocomplete="new-password"
              value={confirm}
              onInput={value(setConfirm)}
              onKeyDown={onEnter}
            />
          </label>
        );
    }
  };

  return (
    <div class="gate" data-mode={mode}>
      <form
        class="gate-card"
        onSubmit={(e) => {
          e.preventDefault();
          if (!disabled) void submit();
        }}
      >
        <div class="brand">Tamrisk</div>
        <h1 class="gate-title">{screen.title}</h1>
        <p class="gate-hint">{screen.hint}</p>
        {FIELDS[mode].map(field)}
        {notice && (
          <p class="gate-notice" role="status">
            {notice}
          </p>
        )}
        {error && (
          <p class="gate-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="gate-submit" disabled={disabled}>
          {running ? "…" : screen.button}
        </button>
        {mode !== "bootstrap" && (
          <div class="gate-switch">
            {mode === "login" ? (
              <>
                <button type="button" class="link" onClick={() => switchTo("recover")}>
                  忘记密码？
                </button>
                <button type="button" class="link" onClick={() => switchTo("join", true)}>
                  我有邀请码 ›
                </button>
              </>
            ) : (
              <button type="button" class="link" onClick={() => switchTo("login")}>
                ‹ 回去登录
              </button>
            )}
          </div>
        )}
      </form>
    </div>
  );
}
