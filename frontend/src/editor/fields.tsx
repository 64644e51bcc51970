// The editor's plain fields: text, long text, method and name.
import { useId, type ReactNode } from "react";
import { Field, Input, Select, Textarea } from "../ui";
import { HTTP_METHODS, type MonitorType } from "./model";

interface TextFieldProps {
  label: ReactNode;
  name: string;
  optional?: boolean | ReactNode;
  hint?: ReactNode;
  placeholder?: string;
  defaultValue?: string;
  required?: boolean;
  autoFocus?: boolean;
  maxLength?: number;
  className?: string;
  inputClassName?: string;
}

/** A Field with an uncontrolled text input, read from the form on submit. */
export function TextField({
  label,
  name,
  optional,
  hint,
  placeholder,
  defaultValue,
  required,
  autoFocus,
  maxLength,
  className,
  inputClassName,
}: TextFieldProps) {
  const id = useId();
  return (
    <Field id={id} label={label} optional={optional} hint={hint} className={className}>
      <Input
        id={id}
        name={name}
        required={required}
        maxLength={maxLength}
        placeholder={placeholder}
        defaultValue={defaultValue}
        spellCheck={false}
        className={inputClassName}
        {...(autoFocus ? { "data-autofocus": "" } : {})}
      />
    </Field>
  );
}

export function TextAreaField({
  label,
  name,
  optional,
  hint,
  placeholder,
  defaultValue,
  rows = 2,
  className,
}: {
  label: ReactNode;
  name: string;
  optional?: boolean | ReactNode;
  hint?: ReactNode;
  placeholder?: string;
  defaultValue?: string;
  rows?: number;
  className?: string;
}) {
  const id = useId();
  return (
    <Field id={id} label={label} optional={optional} hint={hint} className={className}>
      <Textarea
        id={id}
        name={name}
        rows={rows}
        placeholder={placeholder}
        defaultValue={defaultValue}
        spellCheck={false}
      />
    </Field>
  );
}

export function MethodField({ value, onChange }: { value: string; onChange: (method: string) => void }) {
  const id = useId();
  return (
    <Field id={id} label="Method" className="w-24 shrink-0">
      <Select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
        {HTTP_METHODS.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </Select>
    </Field>
  );
}

const NAME_PLACEHOLDER: Partial<Record<MonitorType, string>> = {
  heartbeat: "e.g. Nightly database backup",
  service: "Defaults to the service's name",
  llm: "Defaults to the provider and model",
};

export function NameField({
  type,
  value,
  onChange,
}: {
  type: MonitorType;
  value: string;
  onChange: (name: string) => void;
}) {
  const id = useId();
  const heartbeat = type === "heartbeat";
  return (
    <Field id={id} label="Name" optional={!heartbeat}>
      <Input
        id={id}
        name="name"
        maxLength={120}
        required={heartbeat}
        placeholder={NAME_PLACEHOLDER[type] ?? "Defaults to the address"}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        {...(heartbeat ? { "data-autofocus": "" } : {})}
      />
    </Field>
  );
}
