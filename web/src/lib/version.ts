// The program's version, which the build takes from the program's own
// project version; a page built without it (a test page) reads "0.0.0".
declare const __TAMRISK_VERSION__: string | undefined;

export const APP_VERSION: string = typeof __TAMRISK_VERSION__ === "string" ? __TAMRISK_VERSION__ : "0.0.0";
