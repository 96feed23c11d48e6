/** @type {import('tailwindcss').Config} */
const token = (name) => `hsl(var(--${name}) / <alpha-value>)`;
const names = [
  "background", "foreground", "muted", "muted-foreground", "popover", "popover-foreground", "card", "card-foreground",
  "border", "input", "ring", "primary", "primary-foreground", "secondary", "secondary-foreground", "accent",
  "accent-foreground", "destructive", "destructive-foreground",
  ...Array.from({ length: 16 }, (_, i) => `nord${i}`),
];

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: {
    extend: {
      colors: Object.fromEntries(names.map((n) => [n, token(n)])),
      borderRadius: { lg: "8px", md: "6px", sm: "4px" },
    },
  },
  plugins: [],
};
