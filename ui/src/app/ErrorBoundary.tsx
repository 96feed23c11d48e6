// A render error anywhere beneath shows the failure screen instead of leaving
// the window blank.
import { Component, type ReactNode } from "react";
import { errorText } from "./failure";
import { FailureScreen } from "./FailureScreen";

interface Props {
  /** The data directory, when the part beneath knows one. */
  folder?: string | null;
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error("the window failed to draw:", error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return <FailureScreen failure={{ step: "render", folder: this.props.folder ?? null, error: errorText(this.state.error) }} />;
  }
}
