import { RootLayout } from "./RootLayout";
import { UiRoot } from "./UiRoot";

export function App() {
  return (
    <RootLayout>
      <UiRoot />
    </RootLayout>
  );
}
