// What the views ask of the RAZ service. The service commands (service
// information, the roots, searching) become part of the application with
// the service connection; until then each answers that the service is not
// reachable from this build, and nothing is invoked that the application
// does not know.

export const UNAVAILABLE = '此版本尚未连接 RAZ 服务';

export async function serviceInfo() {
  return { connected: false, message: UNAVAILABLE };
}

export async function listRoots() {
  return { roots: null, message: UNAVAILABLE };
}

export async function search(query) {
  return { query, results: null, message: UNAVAILABLE };
}
