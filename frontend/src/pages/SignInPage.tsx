import { useRef, useState } from "react";
import { Copy, ExternalLink, UserPlus } from "lucide-react";
import { Beacon, Button, ErrorBox, Spinner, useFocusOnChange, usePageTitle } from "../ui";
import { localApi, siteHost, writeClipboard, type Reload, type State } from "../lib";

export interface SignInPageProps {
  state: State;
  reload: Reload;
}

/** The main window's view while no account is signed in. */
export function SignInPage({ state, reload }: SignInPageProps) {
  const [copied, setCopied] = useState(false);
  const login = state.login;
  const host = siteHost(state.site);
  const waiting = login.status === "waiting";
  usePageTitle("Sign in");
  // The card swaps between the buttons and the waiting note; its new first control takes focus.
  const card = useRef<HTMLDivElement>(null);
  const primary = useFocusOnChange<HTMLButtonElement>(waiting, card);

  const start = (signup: boolean) => {
    localApi
      .login(signup)
      .then(() => reload())
      .catch(() => {
        // The state poll shows how the sign-in went.
      });
  };

  const cancel = () => {
    localApi
      .cancelLogin()
      .then(() => reload())
      .catch(() => {});
  };

  const copyLink = (url: string) => {
    writeClipboard(url).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };

  const open = (path: string) => void localApi.open(path).catch(() => {});

  return (
    <div className="h-full overflow-y-auto">
      <div className="flex min-h-full items-center justify-center px-4 py-10">
        <div className="w-full max-w-[24rem]">
          <div className="flex flex-col items-center text-center">
            <Beacon size={48} />
            <h1 className="mt-3 text-2xl font-semibold tracking-tight">Tarnwick</h1>
            <p className="mt-1.5 text-sm text-muted-foreground">
              Sign in to see your monitors and get a notification on this PC the moment one goes down.
            </p>
          </div>

          <div ref={card} className="mt-6 rounded-xl border bg-card p-6 shadow-sm">
            {waiting ? (
              <div role="status" aria-live="polite" className="flex flex-col items-center gap-3 text-center">
                <Spinner size={24} className="text-muted-foreground" />
                <div className="font-medium">Continue in your browser</div>
                <p className="text-sm text-muted-foreground">
                  Sign in on {host} and choose a workspace. You'll come straight back here.
                </p>
                {login.error && <p className="text-sm text-destructive">{login.error}</p>}
                <div className="mt-1 flex w-full flex-col gap-2">
                  {login.url && (
                    <Button ref={primary} variant="outline" className="w-full" onClick={() => copyLink(login.url!)}>
                      <Copy aria-hidden="true" />
                      {copied ? "Link copied" : "Copy the sign-in link"}
                    </Button>
                  )}
                  <Button ref={login.url ? undefined : primary} variant="ghost" className="w-full" onClick={cancel}>
                    Cancel
                  </Button>
                </div>
              </div>
            ) : (
              <div className="flex flex-col gap-3">
                {login.status === "error" && login.error && <ErrorBox>{login.error}</ErrorBox>}
                <Button ref={primary} size="lg" className="w-full" onClick={() => start(false)}>
                  <ExternalLink aria-hidden="true" />
                  Sign in with your browser
                </Button>
                <Button size="lg" variant="outline" className="w-full" onClick={() => start(true)}>
                  <UserPlus aria-hidden="true" />
                  Create a free account
                </Button>
                <p className="text-center text-xs text-muted-foreground">
                  Opens {host}, where you can use your email, Google or GitHub. The app never sees your password.
                </p>
              </div>
            )}
          </div>

          <div className="mt-4 flex items-center justify-center gap-2 text-xs text-muted-foreground">
            <button type="button" className="hover:text-foreground hover:underline" onClick={() => open("/privacy")}>
              Privacy policy
            </button>
            <span aria-hidden="true">·</span>
            <button type="button" className="hover:text-foreground hover:underline" onClick={() => open("/terms")}>
              Terms of service
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
