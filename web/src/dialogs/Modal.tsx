// The frame every dialog here shares: a scrim whose click closes it, and
// Escape for the dialogs that close by it.
import type { ComponentChildren } from "preact";
import { useWindowKeydown } from "../lib/keys";
import "../styles/dialogs.css";

export interface ModalProps {
  label: string;
  class?: string;
  onClose?: () => void;
  escape?: boolean;
  children: ComponentChildren;
}

export function Modal({ label, class: className, onClose, escape = false, children }: ModalProps) {
  useWindowKeydown(
    escape &&
      !!onClose &&
      ((e) => {
        if (e.key === "Escape") onClose();
      }),
  );
  return (
    <>
      <div class="scrim" onClick={onClose} />
      <div class={"dialog " + (className ?? "")} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </>
  );
}

// The head of the export and sources dialogs: a back arrow and the title.
export function BackHead({ title, onClose }: { title: string; onClose(): void }) {
  return (
    <div class="dlg-head">
      <button type="button" class="icon-button" title="关闭" aria-label="关闭" onClick={onClose}>
        ←
      </button>
      <h2>{title}</h2>
    </div>
  );
}

// The head of the other dialogs: the title and a close button.
export function CloseHead({ title, onClose }: { title: string; onClose(): void }) {
  return (
    <div class="dlg-head">
      <h2>{title}</h2>
      <button type="button" class="dlg-close" onClick={onClose}>
        关闭
      </button>
    </div>
  );
}


// A text whose **marked** stretches are bold; every part is inserted as text.
export function Marked({ text }: { text: string }) {
  const parts = text.split("**");
  return <>{parts.map((part, i) => (i % 2 === 1 ? <strong key={i}>{part}</strong> : part))}</>;
}
