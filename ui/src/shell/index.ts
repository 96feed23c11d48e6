export * from "./core";
export * as fs from "./fs";
export * as path from "./path";
export * as process from "./process";
export * as app from "./app";
export * from "./window";
