/// <reference types="svelte" />
/// <reference types="vite/client" />

declare module 'occt-import-js' {
  const occtImport: (options?: { locateFile?: (name: string) => string }) => Promise<unknown>;
  export default occtImport;
}
