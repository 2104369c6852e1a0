import { createHash } from 'node:crypto';
import { readdirSync } from 'node:fs';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { brotliCompressSync, constants as zlibConstants, gzipSync } from 'node:zlib';
import { build, type Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// A build may call the API at another origin (VITE_API_ORIGIN); the policy then allows it too.
const apiOrigin = process.env.VITE_API_ORIGIN ?? '';

// The page's policy: scripts, styles and connections from the service's own origin only. It is
// added to the built page alone, because the dev server injects styles inline.
const contentSecurityPolicy = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  `connect-src 'self'${apiOrigin ? ' ' + apiOrigin : ''}`,
  "font-src 'self'",
  "manifest-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'self'",
].join('; ');

function strictPolicy(): Plugin {
  return {
    name: 'quorrel-content-security-policy',
    apply: 'build',
    transformIndexHtml: (html) =>
      html.replace(
        '<meta charset="utf-8" />',
        `<meta charset="utf-8" />\n    <meta http-equiv="Content-Security-Policy" content="${contentSecurityPolicy}" />`,
      ),
  };
}

// The early script (src/early.ts) is built on its own as one classic script, so that it needs
// nothing else, and loaded as a plain script ahead of the app's module: not `async`, which could
// let the module run first, so that the app would not find the request and send its own. It is
// a kilobyte from the same origin, fetched beside the module. The dev server goes without it;
// the app then sends its first request itself.
function earlyScript(): Plugin {
  const entry = 'src/early.ts';
  return {
    name: 'quorrel-early-script',
    apply: 'build',
    async buildStart() {
      const built = await build({
        configFile: false,
        logLevel: 'warn',
        publicDir: false,
        build: {
          write: false,
          target: 'es2020',
          lib: { entry, formats: ['iife'], name: 'quorrelEarly' },
        },
      });
      const output = (Array.isArray(built) ? built[0] : built) as { output: { code: string }[] };
      this.emitFile({ type: 'asset', name: 'early.js', source: output.output[0].code });
    },
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const asset = Object.values(ctx.bundle ?? {}).find(
          (file) => file.type === 'asset' && file.names.includes('early.js'),
        );
        if (!asset) throw new Error(`${entry} was not built`);
        const tag = `<script src="/${asset.fileName}"></script>`;
        return html.replace('<script type="module"', `${tag}\n    <script type="module"`);
      },
    },
  };
}

// Every text file under static/ (the bundle's assets and those copied from public/) gets a
// brotli (.br) and a gzip (.gz) copy beside it, at the strongest settings, since it is
// compressed once and sent many times; the service sends the one a client accepts. A copy that
// would not be smaller is not written.
function precompressedAssets(): Plugin {
  const compressible = /\.(js|mjs|css|svg|json|webmanifest|map|txt|xml|wasm)$/;
  let outDir = 'build';
  return {
    name: 'quorrel-precompressed-assets',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    async closeBundle() {
      const dir = join(outDir, 'static');
      const names = (await readdir(dir)).filter((name) => compressible.test(name));
      await Promise.all(
        names.map(async (name) => {
          const path = join(dir, name);
          const data = await readFile(path);
          const brotli = brotliCompressSync(data, {
            params: {
              [zlibConstants.BROTLI_PARAM_MODE]: zlibConstants.BROTLI_MODE_TEXT,
              [zlibConstants.BROTLI_PARAM_QUALITY]: zlibConstants.BROTLI_MAX_QUALITY,
              [zlibConstants.BROTLI_PARAM_SIZE_HINT]: data.length,
            },
          });
          const gzip = gzipSync(data, { level: zlibConstants.Z_BEST_COMPRESSION });
          if (brotli.length < data.length) await writeFile(`${path}.br`, brotli);
          if (gzip.length < data.length) await writeFile(`${path}.gz`, gzip);
        }),
      );
    },
  };
}

// The service worker (src/sw.ts) is built on its own into sw.js at the root of the build, which
// the service serves at /sw.js so that the worker's scope is the whole site. It is built last,
// given the names of the page's files to keep and a version made of them, so that every new
// build installs a new worker and drops the old files.
function serviceWorker(): Plugin {
  const entry = 'src/sw.ts';
  return {
    name: 'quorrel-service-worker',
    apply: 'build',
    async generateBundle(_options, bundle) {
      const copied = readdirSync('public/static').map((name) => 'static/' + name);
      const shell = [...Object.keys(bundle), ...copied]
        .filter((name) => name.startsWith('static/'))
        .sort()
        .map((name) => '/' + name);
      const version = createHash('sha256').update(shell.join('\n')).digest('hex').slice(0, 16);
      const built = await build({
        configFile: false,
        logLevel: 'warn',
        publicDir: false,
        define: { __SHELL__: JSON.stringify(shell), __VERSION__: JSON.stringify(version) },
        build: {
          write: false,
          target: 'es2020',
          lib: { entry, formats: ['iife'], name: 'quorrelWorker' },
        },
      });
      const output = (Array.isArray(built) ? built[0] : built) as { output: { code: string }[] };
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: output.output[0].code });
    },
  };
}

// The service listens on 8080 by default; QUORREL_API points the dev server's proxy elsewhere.
const api = process.env.QUORREL_API ?? 'http://localhost:8080';

export default defineConfig({
  plugins: [strictPolicy(), earlyScript(), serviceWorker(), precompressedAssets()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'build',
    assetsDir: 'static',
    emptyOutDir: true,
    target: 'es2020',
    // No inline data: URLs for assets, so nothing depends on img-src data: in practice.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: {
    port: 5173,
    strictPort: true,
    proxy: { '/api': api, '/health': api },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
