// The launcher's commands as the page sends them: names, arguments and the answers it reads.
import { invoke } from "./shell";
import type { AuthState, Manifest, PilotRecord, SimulatorId } from "./model";

export const authState = () => invoke<AuthState>("auth_state");
export const getManifest = (simulator: SimulatorId) => invoke<Manifest | null>("get_manifest", { simulator });
export const signIn = (email: string, password: string, remember: boolean) =>
  invoke<string>("sign_in", { email, password, remember });
export const signUp = (email: string, password: string, remember: boolean) =>
  invoke<string>("sign_up", { email, password, remember });
export const resetPassword = (email: string) => invoke<null>("reset_password", { email });
export const switchAccount = (email: string, password: string | null) =>
  invoke<string>("switch_account", { email, password });
export const removeAccount = (email: string) => invoke<null>("remove_account", { email });
export const signOut = () => invoke<null>("sign_out");
export const installUpdate = (simulator: SimulatorId) => invoke<string>("install_update", { simulator });
export const setInstallLocation = (parent: string, simulator: SimulatorId) =>
  invoke<string>("set_install_location", { parent, simulator });
export const launchGame = (simulator: SimulatorId) => invoke<null>("launch_game", { simulator });
export const getPilotRecord = () => invoke<PilotRecord>("get_pilot_record");
