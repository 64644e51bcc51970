import {
  createContext,
  useContext,
  type InputHTMLAttributes,
  type ReactNode,
  type Ref,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from "react";
import { cn } from "../lib";

/** "(optional)" after a label text, or the text given instead. */
export function OptionalMark({ children = "(optional)" }: { children?: ReactNode }) {
  return <span className="font-normal text-muted-foreground">{children}</span>;
}

export interface FieldProps {
  /** The id of the control; the label is bound to it. */
  id: string;
  label: ReactNode;
  /** true shows "(optional)"; a text shows that text instead. */
  optional?: boolean | ReactNode;
  hint?: ReactNode;
  children: ReactNode;
  className?: string;
}

// The field's control and the id of its hint: the control names the hint as its description.
const FieldContext = createContext<{ id: string; hintId: string } | null>(null);

/** The aria-describedby of a control: what it was given, else its field's hint. */
function useDescribedBy(id: string | undefined, given: string | undefined): string | undefined {
  const field = useContext(FieldContext);
  if (given !== undefined) return given || undefined;
  return field && id === field.id ? field.hintId : undefined;
}

/** Label, control and an optional hint under it. */
export function Field({ id, label, optional, hint, children, className }: FieldProps) {
  const hasHint = hint != null && hint !== "";
  const hintId = `${id}-hint`;
  return (
    <div className={cn("flex flex-col gap-1.5", className)}>
      <label htmlFor={id} className="text-sm font-medium">
        {label}
        {optional != null && optional !== false && (
          <>
            {" "}
            <OptionalMark>{optional === true ? undefined : optional}</OptionalMark>
          </>
        )}
      </label>
      <FieldContext.Provider value={hasHint ? { id, hintId } : null}>{children}</FieldContext.Provider>
      {hasHint && (
        <p id={hintId} className="text-xs text-muted-foreground">
          {hint}
        </p>
      )}
    </div>
  );
}

const control =
  "w-full min-w-0 rounded-lg border border-input bg-transparent text-sm outline-none transition-[color,box-shadow] " +
  "placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring " +
  "disabled:cursor-not-allowed disabled:opacity-50 aria-invalid:border-destructive";

export function Input({ className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> }) {
  const describedBy = useDescribedBy(rest.id, rest["aria-describedby"]);
  return <input className={cn(control, "h-8 px-2.5", className)} {...rest} aria-describedby={describedBy} />;
}

export function Select({
  className,
  ...rest
}: SelectHTMLAttributes<HTMLSelectElement> & { ref?: Ref<HTMLSelectElement> }) {
  const describedBy = useDescribedBy(rest.id, rest["aria-describedby"]);
  return (
    <select
      className={cn(control, "h-8 px-2 [&>option]:bg-popover [&>option]:text-foreground", className)}
      {...rest}
      aria-describedby={describedBy}
    />
  );
}

/** Mono at 0.75rem unless classes say otherwise. */
export function Textarea({
  className,
  ...rest
}: TextareaHTMLAttributes<HTMLTextAreaElement> & { ref?: Ref<HTMLTextAreaElement> }) {
  const describedBy = useDescribedBy(rest.id, rest["aria-describedby"]);
  return (
    <textarea
      className={cn(control, "min-h-16 px-2.5 py-2 font-mono text-xs", className)}
      {...rest}
      aria-describedby={describedBy}
    />
  );
}
