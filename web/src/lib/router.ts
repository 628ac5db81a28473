// The page has one route, "/". The window opens the document as
// "/index.html", which is the same route.

export type Route = { kind: 'page' } | { kind: 'error'; status: number; message: string };

export function resolveRoute(pathname: string): Route {
  if (pathname === '/' || pathname === '/index.html') return { kind: 'page' };
  return { kind: 'error', status: 404, message: `Not found: ${pathname}` };
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
