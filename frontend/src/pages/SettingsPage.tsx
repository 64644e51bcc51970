import { useRef, useState } from "react";
import { LogOut, Repeat } from "lucide-react";
import { localApi, platformWords, siteHost, type State } from "../lib";
import { Button, ErrorBox, PageHeader, Section, Toggle, useAction, useFocusOnChange, usePageTitle } from "../ui";

export interface SettingsPageProps {
  state: State;
  reload: () => unknown;
}

export function TestAlertButton({ disabled, sentText }: { disabled?: boolean; sentText: string }) {
  const action = useAction();
  const [sent, setSent] = useState(false);
  const send = async () => {
    setSent(false);
    setSent(await action.run(true, () => localApi.testNotification()));
  };
  const sending = action.busy !== null;
  return (
    <div className="flex flex-wrap items-center gap-3">
      <Button variant="outline" disabled={disabled || sending} onClick={() => void send()}>
        Send a test alert
      </Button>
      <span role="status" className={`text-sm ${action.error ? "text-destructive" : "text-muted-foreground"}`}>
        {sending ? "Sending…" : (action.error ?? (sent ? sentText : ""))}
      </span>
    </div>
  );
}

type SettingsRecord = State["settings"];

export function SettingsPage({ state, reload }: SettingsPageProps) {
  const saving = useAction();
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  const settings = state.settings;
  const login = state.login;
  const workspaceName = state.data?.workspace?.workspace?.name;
  const words = platformWords(state.platform);
  usePageTitle("Settings");
  // The confirmation swap keeps focus on its sign-out button.
  const accountRow = useRef<HTMLDivElement>(null);
  const signOutButton = useFocusOnChange<HTMLButtonElement>(confirmSignOut, accountRow);

  const save = (change: Partial<SettingsRecord>) => {
    // One save at a time: a second switch flipped before the agent's answer
    // would otherwise send the first switch's old value back. The switches stay
    // enabled meanwhile: disabling one would throw the keyboard's focus off it.
    if (saving.busy !== null) return;
    void saving.run(true, async () => {
      try {
        await localApi.saveSettings({
          start_with_windows: settings.start_with_windows,
          notify: settings.notify,
          ...change,
        });
      } finally {
        // The switches show the agent's settings, saved or not.
        await reload();
      }
    });
  };

  const then = (call: () => Promise<unknown>) => async () => {
    try {
      await call();
    } catch {
      // the state poll shows the outcome
      return;
    }
    await reload();
  };

  return (
    <div>
      <PageHeader title="Settings" />
      <div className="max-w-3xl space-y-4">
        <Section title="Account">
          <dl className="grid grid-cols-[max-content_1fr] gap-x-8 gap-y-2 text-sm">
            <dt className="text-muted-foreground">Workspace</dt>
            <dd className={workspaceName ? "font-medium break-words" : undefined}>{workspaceName ?? "…"}</dd>
            <dt className="text-muted-foreground">Access</dt>
            <dd>
              {state.account.can_write ? "Read & write" : "Read-only: you can see monitors, not pause or check them"}
            </dd>
            <dt className="text-muted-foreground">Site</dt>
            <dd className="break-all">{siteHost(state.site)}</dd>
          </dl>
          {state.account.key_in_file && (
            <p className="mt-3 text-sm text-muted-foreground">
              Your session is stored encrypted in a file; no keyring was found.
            </p>
          )}
          <div ref={accountRow} className="mt-4 flex flex-wrap items-center gap-2">
            <Button variant="outline" onClick={() => void then(() => localApi.login(false))()}>
              <Repeat aria-hidden />
              Switch workspace
            </Button>
            {confirmSignOut ? (
              <>
                <span className="text-sm">Sign out of Tarnwick on this PC?</span>
                <Button ref={signOutButton} variant="destructive" onClick={() => void then(() => localApi.logout())()}>
                  Sign out
                </Button>
                <Button variant="ghost" onClick={() => setConfirmSignOut(false)}>
                  Cancel
                </Button>
              </>
            ) : (
              <Button ref={signOutButton} variant="destructive" onClick={() => setConfirmSignOut(true)}>
                <LogOut aria-hidden />
                Sign out
              </Button>
            )}
          </div>
          {login.status === "waiting" && (
            <p className="mt-3 text-sm text-muted-foreground">
              Choose the workspace in your browser.{" "}
              <button
                type="button"
                className="underline"
                onClick={() =>
                  void localApi.cancelLogin().then(
                    () => reload(),
                    () => reload(),
                  )
                }
              >
                Cancel
              </button>
            </p>
          )}
          {login.status === "error" && login.error && <p className="mt-3 text-sm text-destructive">{login.error}</p>}
        </Section>

        <Section title="Alerts on this PC">
          <div className="divide-y divide-border">
            <div className="pb-4">
              <Toggle
                label={words.notifyLabel}
                description="Within 15 seconds of a monitor going down, with Open and Acknowledge buttons; it stays on screen until you act. Another when it's back up."
                checked={settings.notify}
                onChange={(v) => save({ notify: v })}
              />
            </div>
            <div className="pt-4">
              <Toggle
                label={words.startLabel}
                description={words.startDescription}
                checked={settings.start_with_windows}
                onChange={(v) => save({ start_with_windows: v })}
              />
            </div>
          </div>
          {saving.error && (
            <div className="mt-4">
              <ErrorBox>{saving.error}</ErrorBox>
            </div>
          )}
          <div className="mt-4">
            <TestAlertButton disabled={!settings.notify} sentText={words.testSent} />
          </div>
          <p className="mt-4 text-sm text-muted-foreground">
            Closing the window keeps Tarnwick running in the tray. {words.notifyHelp} Alerts by email, Slack, SMS and
            the rest keep working from the cloud whether or not this PC is on; set them up under Alerts on the website.
          </p>
        </Section>

        <Section title="About">
          <p className="text-sm text-muted-foreground">
            {words.product} {state.version}
          </p>
        </Section>
      </div>
    </div>
  );
}
