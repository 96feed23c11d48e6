import { ErrorBoundary } from "./ErrorBoundary";
import { RootLayout } from "./RootLayout";
import { UiRoot } from "./UiRoot";

export function App() {
  return (
    <RootLayout>
      <ErrorBoundary>
        <UiRoot />
      </ErrorBoundary>
    </RootLayout>
  );
}
