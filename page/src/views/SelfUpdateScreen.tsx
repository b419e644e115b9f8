import { Brand } from "./Brand";

export function SelfUpdateScreen({ message }: { message: string }) {
  return (
    <main className="screen center">
      <Brand />
      <div className="progress" style={{ marginTop: 24 }}>
        <div className="bar">
          <div className="fill indet" />
        </div>
        <span className="progress-label">{message}</span>
      </div>
    </main>
  );
}
