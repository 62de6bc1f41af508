// Short texts for the raw error strings the back end rejects with. Each mapper takes
// any value: a string, an error object (its message) or nothing at all ("").

export const MODEL_TEXTS = {
	failed: '模型连接失败',
	badKey: 'API Key 无效，请检查后重试',
	badModel: '模型名称不可用，请更换后重试',
	timeout: '连接超时，请检查网络或 API 地址',
	unreachable: '无法连接 API 地址，请检查网络与地址',
	tooLong: '模型连接失败，请检查密钥与地址'
} as const;

export const ACCOUNT_TEXTS = {
	failed: '账号连接失败',
	badToken: 'Token 无效或未填写，请检查后重试',
	tooLong: '账号连接失败，请检查 Token 与服务地址'
} as const;

export const REMOTE_RUN_TEXTS = {
	failed: '操作失败，请稍后重试',
	notConnected: '账号未连接或已失效，请先连接 Orbelwright',
	notFound: '未找到该套件或智能体，请核对 ID',
	network: '网络异常，请稍后重试',
	generic: '操作失败，请检查账号与网络后重试'
} as const;

const MODEL_LIMIT = 100;
const ACCOUNT_LIMIT = 100;
const REMOTE_RUN_LIMIT = 120;

// "Anywhere" spans lines too, hence the s flag.
// A status is a number of its own, in every mapper: not the 401 in "port 4010" or
// "req_84019", nor the 404 in "req_14042".
const BAD_KEY = /authentication fails|incorrect api key|invalid.*api.?key|api key.*invalid|unauthorized|(?<!\d)401(?!\d)/s;
const BAD_MODEL = /model.*(?:not found|does not exist)|invalid_model|(?<!\d)404(?!\d)/s;
const TIMEOUT = /timeout|timed out|deadline/;
const UNREACHABLE =
	/dns|enotfound|getaddrinfo|network|could not resolve|couldn't resolve|connection refused|could not connect|couldn't connect|failed to connect/;
const MODEL_PREFIXES = [/^模型 API 错误:\s*/i, /^模型连接失败:\s*/i];

const BAD_TOKEN = /token|(?<!\d)401(?!\d)|unauthorized|未填写/i;
// The account test's sentence: "Orbelwright 连接失败（<base>）: <detail>". The base in
// the brackets has colons of its own, so a bracketed part is skipped whole.
const ACCOUNT_PREFIX = /^Orbelwright 连接失败(?:（[^）]*）|\([^)]*\))?[^:]*:\s*/i;

const NOT_CONNECTED = /(?<!\d)401(?!\d)|unauthorized|未填写|未连接|token.*(?:invalid|missing|未)/is;
const NOT_FOUND = /(?<!\d)404(?!\d)|not found|不存在/i;
const NETWORK = /timeout|timed out|网络|network|dns|enotfound/i;
const API_ERROR = /api error\s*\d*/i;
const JSON_ERROR_BODY = /^\s*\{.*"error"/s;

/** The error as text: strings as they are, an error object's message, "" for nothing. */
export function errorText(error: unknown): string {
	if (error === null || error === undefined) return '';
	if (typeof error === 'string') return error;
	if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
		return (error as { message: string }).message;
	}
	return String(error);
}

// The message an embedded JSON body carries: error.message, else a top-level message.
function embeddedMessage(text: string): string | null {
	const start = text.indexOf('{');
	const end = text.lastIndexOf('}');
	if (start < 0 || end <= start) return null;
	let body: unknown;
	try {
		body = JSON.parse(text.slice(start, end + 1));
	} catch {
		return null;
	}
	if (!body || typeof body !== 'object') return null;
	const nonEmpty = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : null);
	const inner = (body as { error?: unknown }).error;
	const fromError = inner && typeof inner === 'object' ? nonEmpty((inner as { message?: unknown }).message) : null;
	return fromError ?? nonEmpty((body as { message?: unknown }).message);
}

/** For the model tests of the settings page and the first-run wizard. */
export function mapModelError(error: unknown): string {
	const text = errorText(error).trim();
	if (!text) return MODEL_TEXTS.failed;
	const lower = text.toLowerCase();
	if (BAD_KEY.test(lower)) return MODEL_TEXTS.badKey;
	if (BAD_MODEL.test(lower)) return MODEL_TEXTS.badModel;
	if (TIMEOUT.test(lower)) return MODEL_TEXTS.timeout;
	if (UNREACHABLE.test(lower)) return MODEL_TEXTS.unreachable;
	// The message is shorter than the text around it, so this ends.
	const message = embeddedMessage(text);
	if (message !== null) return mapModelError(message);
	let rest = text;
	for (const prefix of MODEL_PREFIXES) rest = rest.replace(prefix, '');
	rest = rest.replace(/\s+/g, ' ').trim();
	if (rest.length > MODEL_LIMIT) return MODEL_TEXTS.tooLong;
	return rest || MODEL_TEXTS.failed;
}

/** For the account and MCP actions of the settings page. */
export function mapAccountError(error: unknown): string {
	const text = errorText(error).trim();
	if (!text) return ACCOUNT_TEXTS.failed;
	if (BAD_TOKEN.test(text)) return ACCOUNT_TEXTS.badToken;
	if (text.length > ACCOUNT_LIMIT) return ACCOUNT_TEXTS.tooLong;
	return text.replace(ACCOUNT_PREFIX, '').trim() || ACCOUNT_TEXTS.failed;
}

/** Whether the error says the account is not signed in (or its token is bad). */
export function isNotConnectedError(error: unknown): boolean {
	return NOT_CONNECTED.test(errorText(error));
}

/** For the library's suite, agent and scene lists and runs. */
export function mapRemoteRunError(error: unknown): string {
	const text = errorText(error).trim();
	if (!text) return REMOTE_RUN_TEXTS.failed;
	if (isNotConnectedError(text)) return REMOTE_RUN_TEXTS.notConnected;
	if (NOT_FOUND.test(text)) return REMOTE_RUN_TEXTS.notFound;
	if (NETWORK.test(text)) return REMOTE_RUN_TEXTS.network;
	if (API_ERROR.test(text) || JSON_ERROR_BODY.test(text) || text.length > REMOTE_RUN_LIMIT) return REMOTE_RUN_TEXTS.generic;
	return text;
}
