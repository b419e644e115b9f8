import { useEffect, useState } from "react";

import "./launcher.css";
import { invoke } from "./shell";

// The launcher's root component. For now it shows what `auth_state` answers, so that the
// window can be seen talking to the native side.
export function LauncherApp() {
  const [answer, setAnswer] = useState<string>("Asking the launcher…");

  useEffect(() => {
    invoke<unknown>("auth_state")
      .then((state) => setAnswer(JSON.stringify(state, null, 2)))
      .catch((error: unknown) => setAnswer(`auth_state failed: ${String(error)}`));
  }, []);

  return (
    <main className="screen">
      <h1>Talvenor Launcher</h1>
      <pre id="auth-state">{answer}</pre>
    </main>
  );
}
