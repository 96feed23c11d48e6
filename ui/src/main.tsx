import { createRoot } from "react-dom/client";
import { RootLayout } from "./app/RootLayout";
import { Loader } from "./appearance/Loader";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <RootLayout>
    <Loader />
  </RootLayout>,
);
