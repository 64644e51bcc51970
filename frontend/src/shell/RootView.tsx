import { useState } from "react";
import { SignInPage } from "../pages/SignInPage";
import { RenderTiming } from "../pages/RenderTiming";
import { TrayView } from "../pages/TrayView";
import { Dashboard } from "./Dashboard";
import { useStateLoader } from "../lib";

function isTrayWindow(): boolean {
  return new URLSearchParams(window.location.search).get("view") === "tray";
}

/** Chooses the top view from the agent's state: tray view, dashboard or sign-in page. */
export function RootView() {
  const [tray] = useState(isTrayWindow);
  const { state, error, reload } = useStateLoader();

  if (!state) {
    return (
      <div
        role="status"
        className="flex h-full items-center justify-center p-6 text-center text-sm text-muted-foreground"
      >
        {error != null ? `Something went wrong: ${error}` : "Loading…"}
      </div>
    );
  }
  if (tray) {
    return (
      <RenderTiming name="tray-render">
        <TrayView state={state} readError={error} />
      </RenderTiming>
    );
  }
  if (state.account.signed_in) return <Dashboard state={state} reload={reload} readError={error} />;
  return <SignInPage state={state} reload={reload} />;
}
