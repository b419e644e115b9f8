import wordmark from "../assets/talvenor-logo.png";
import * as texts from "../texts";

export function Brand() {
  return (
    <div className="brand">
      <img className="brand-logo" src={wordmark} alt={texts.WORDMARK_ALT} />
      <span className="brand-sub">{texts.SIMULATOR_LAUNCHER}</span>
    </div>
  );
}
