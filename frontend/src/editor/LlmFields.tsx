// Fields of a language-model check: provider, key, model, prompt and reply limits.
import { useId } from "react";
import { Field, Input, Select, Textarea } from "../ui";
import { localApi } from "../lib";
import { LLM_PROVIDERS, llmProvider } from "./model";
import { headersToText, type Headers } from "./headers";
import { Code, Muted } from "./PlanBits";

export function ProviderField({ value, onChange }: { value: string; onChange: (id: string) => void }) {
  const id = useId();
  return (
    <Field id={id} label="Provider">
      <Select id={id} value={llmProvider(value).id} onChange={(e) => onChange(e.target.value)}>
        {LLM_PROVIDERS.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </Select>
    </Field>
  );
}

export interface LlmFieldsProps {
  provider: string;
  /** The edited monitor's config, or an empty record when adding. */
  config: Record<string, unknown>;
  editing: boolean;
  onOpenError: (err: unknown) => void;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const positive = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

/**
 * The saved key stays with the provider it was made for: after switching to
 * another provider a new key must be given, so the old one is never sent there.
 */
export function savedKeyHint(config: Record<string, unknown>, provider: string): string | null {
  const hint = str(config.llm_api_key_hint);
  if (hint === "") return null;
  return llmProvider(str(config.llm_provider)).id === provider ? hint : null;
}

export function LlmFields({ provider: providerId, config, editing, onOpenError }: LlmFieldsProps) {
  const id = useId();
  const provider = llmProvider(providerId);
  const custom = provider.id === "custom";
  const savedHint = savedKeyHint(config, provider.id);
  const savedProvider = llmProvider(str(config.llm_provider) || undefined).id;
  const model =
    editing && savedProvider === provider.id && str(config.llm_model) !== ""
      ? str(config.llm_model)
      : provider.defaultModel;
  const latencyMs = positive(config.llm_max_latency_ms);
  const maxTokens = positive(config.llm_max_tokens);
  const keyPage = provider.keyPage;

  return (
    <>
      {custom && (
        <Field
          id={`${id}-base`}
          label="Base URL"
          hint={
            <>
              Any API that speaks OpenAI's chat completions: Azure OpenAI, Fireworks, vLLM, LiteLLM, or Ollama behind a
              public URL. We call <Code>/chat/completions</Code> under it.
            </>
          }
        >
          <Input
            id={`${id}-base`}
            name="llm_base_url"
            required
            placeholder="https://llm.example.com/v1"
            defaultValue={str(config.llm_base_url)}
          />
        </Field>
      )}
      <Field
        id={`${id}-key`}
        label="API key"
        optional={custom}
        hint={
          <>
            Kept for the checks and never shown again, not even to your team. Use a separate key with a low spending
            limit
            {keyPage && (
              <>
                {" ("}
                <button
                  type="button"
                  className="cursor-pointer font-medium underline underline-offset-2 hover:text-foreground"
                  onClick={() => {
                    localApi.openExternal(keyPage).catch(onOpenError);
                  }}
                >
                  create one
                </button>
                )
              </>
            )}
            .
          </>
        }
      >
        <Input
          key={`key-${provider.id}`}
          id={`${id}-key`}
          name="llm_api_key"
          type="password"
          autoComplete="off"
          spellCheck={false}
          className="font-mono text-xs"
          required={!savedHint && !custom}
          placeholder={
            savedHint ? `Saved (${savedHint}). Leave empty to keep it.` : `${provider.keyPrefix || "Paste your key"}…`
          }
        />
      </Field>
      <Field id={`${id}-model`} label="Model" hint="The model's ID as the provider lists it.">
        <Input
          key={`model-${provider.id}`}
          id={`${id}-model`}
          name="llm_model"
          required
          spellCheck={false}
          className="font-mono text-xs"
          placeholder={provider.defaultModel}
          defaultValue={model}
        />
      </Field>
      <Field id={`${id}-prompt`} label="Prompt">
        <Textarea
          id={`${id}-prompt`}
          name="llm_prompt"
          rows={2}
          maxLength={2000}
          defaultValue={str(config.llm_prompt) || "Reply with the single word OK."}
        />
      </Field>
      <div className="grid items-end gap-3 @md:grid-cols-3">
        <Field id={`${id}-expect`} label="Reply must contain" optional>
          <Input
            id={`${id}-expect`}
            name="llm_expect"
            maxLength={200}
            defaultValue={editing ? str(config.llm_expect) : "OK"}
          />
        </Field>
        <Field id={`${id}-tokens`} label="Max reply tokens">
          <Input
            id={`${id}-tokens`}
            name="llm_max_tokens"
            type="number"
            min={1}
            max={4096}
            defaultValue={maxTokens || 64}
          />
        </Field>
        <Field id={`${id}-latency`} label="Down if slower than" optional="(s)">
          <Input
            id={`${id}-latency`}
            name="llm_max_latency"
            type="number"
            min={0.1}
            max={30}
            step={0.1}
            placeholder="No limit"
            defaultValue={latencyMs ? latencyMs / 1000 : ""}
          />
        </Field>
      </div>
      <Muted>
        Not case-sensitive. Reasoning models think before they answer: give them 500 or more reply tokens, or the reply
        may be cut off before any text.
      </Muted>
      <Field
        id={`${id}-headers`}
        label="Extra headers"
        optional="(optional, one per line)"
        hint="Visible to everyone in this workspace, so put the key in the API key field."
      >
        <Textarea
          id={`${id}-headers`}
          name="headers"
          rows={2}
          placeholder={custom ? "api-key: … (Azure OpenAI)" : "OpenAI-Project: proj_…"}
          defaultValue={headersToText(config.headers as Headers | undefined)}
        />
      </Field>
    </>
  );
}
