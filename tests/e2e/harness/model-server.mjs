// The scripted model server for a profile: `script` (its answers and options) written
// into the profile, the server started, and the profile's config pointed at it, with a
// model key so the first-run form stays away.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, waitFor } from './processes.mjs';

export async function startModelServer(profile, script, { workDir = profile.work, args = [], key = 'sk-e2e-not-real' } = {}) {
  const fakeLlm = process.env.TAVRIN_FAKE_LLM;
  if (!fakeLlm) throw new Error('TAVRIN_FAKE_LLM must name the fake model server');
  const file = join(profile.root, 'model.json');
  writeFileSync(file, JSON.stringify(script));
  const fake = start(fakeLlm, ['--script', file, ...args]);
  const base = await waitFor(() => fake.out.match(/listening on (\S+)/)?.[1], 60_000);
  if (!base) throw new Error(`the fake model server did not start: ${fake.err}`);
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(
    join(profile.config, 'config.toml'),
    `work_dir = ${JSON.stringify(workDir)}\nllm_api_base = ${JSON.stringify(base)}\n` + `llm_model = "deepseek-chat"\nllm_api_key = "${key}"\n`,
  );
  return fake;
}
