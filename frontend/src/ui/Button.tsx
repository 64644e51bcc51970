import type { ButtonHTMLAttributes, Ref } from "react";
import { cn } from "../lib";

export type ButtonVariant = "default" | "outline" | "ghost" | "destructive" | "link";
export type ButtonSize = "default" | "sm" | "lg" | "icon" | "icon-sm";

const base =
  "inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap rounded-lg text-sm font-medium " +
  "transition-[color,background-color,border-color,box-shadow,opacity] outline-none select-none " +
  "focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:border-ring " +
  "active:not-disabled:translate-y-px disabled:pointer-events-none disabled:opacity-50 " +
  "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4";

const variants: Record<ButtonVariant, string> = {
  default: "bg-primary text-primary-foreground hover:bg-primary/80",
  outline: "border border-border bg-background hover:bg-muted",
  ghost: "hover:bg-muted",
  destructive: "bg-destructive/10 text-destructive hover:bg-destructive/20",
  link: "text-primary underline-offset-4 hover:underline",
};

const smallCorner = "rounded-[min(var(--radius-md),12px)]";

const sizes: Record<ButtonSize, string> = {
  default: "h-8 px-3",
  sm: `h-7 gap-1 px-2.5 text-[0.8rem] ${smallCorner} [&_svg:not([class*='size-'])]:size-3.5`,
  lg: "h-9 px-4",
  icon: "size-8",
  "icon-sm": `size-7 ${smallCorner}`,
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  ref?: Ref<HTMLButtonElement>;
}

/** A plain button (type "button" unless given). Icons inside are 16 px, 14 px in "sm". */
export function Button({ variant = "default", size = "default", className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={cn(base, variants[variant], sizes[size], className)} {...rest} />;
}
