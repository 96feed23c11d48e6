import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import "./index.css";

// No StrictMode: its doubled effects would send the startup requests twice.
createRoot(document.getElementById("root")!).render(<App />);
