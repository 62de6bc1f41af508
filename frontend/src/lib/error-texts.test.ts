import { describe, expect, test } from 'vitest';
import { isNotConnectedError, mapAccountError, mapModelError, mapRemoteRunError } from '$lib/error-texts';

const BAD_KEY = 'API Key 无效，请检查后重试';
const BAD_MODEL = '模型名称不可用，请更换后重试';
const UNMATCHED_150 = 'x'.repeat(150);

type Row = [input: unknown, output: string];

describe('mapModelError', () => {
	test.each<Row>([
		['', '模型连接失败'],
		['   \n', '模型连接失败'],
		[null, '模型连接失败'],
		[undefined, '模型连接失败'],
		['模型连接失败（HTTP 401）', BAD_KEY],
		['Authentication Fails (governor)', BAD_KEY],
		['Incorrect API key provided: sk-****', BAD_KEY],
		['invalid x-api-key', BAD_KEY],
		['The API key you supplied is\ninvalid', BAD_KEY],
		['Unauthorized', BAD_KEY],
		[new Error('status 401'), BAD_KEY],
		// The key words must sit together: "api" and "key" joined by more than one character do not count.
		['invalid request: api version, key order', 'invalid request: api version, key order'],
		['The model `gpt-9` does not exist', BAD_MODEL],
		['Model gpt-9 not found', BAD_MODEL],
		['{"error":{"code":"invalid_model"}}', BAD_MODEL],
		['HTTP 404', BAD_MODEL],
		['request timeout after 30s', '连接超时，请检查网络或 API 地址'],
		['request timed out', '连接超时，请检查网络或 API 地址'],
		['operation timed out', '连接超时，请检查网络或 API 地址'],
		['请求超时 timeout', '连接超时，请检查网络或 API 地址'],
		['context deadline exceeded', '连接超时，请检查网络或 API 地址'],
		['getaddrinfo ENOTFOUND api.example.invalid', '无法连接 API 地址，请检查网络与地址'],
		['Could not resolve host: api.deepseek.com', '无法连接 API 地址，请检查网络与地址'],
		['模型连接失败: Failed to connect to 127.0.0.1 port 9: Connection refused', '无法连接 API 地址，请检查网络与地址'],
		[`Could not resolve host: ${'h'.repeat(120)}`, '无法连接 API 地址，请检查网络与地址'],
		// 401 and 404 are status numbers only on their own, not inside a longer number.
		["Failed to connect to 127.0.0.1 port 4010 after 0 ms: Couldn't connect to server", '无法连接 API 地址，请检查网络与地址'],
		['Failed to connect to 127.0.0.1 port 4040: Connection refused', '无法连接 API 地址，请检查网络与地址'],
		['模型 API 错误: {"error":{"message":"upstream connect error","request_id":"req_84019"}} (network)', '无法连接 API 地址，请检查网络与地址'],
		['request req_84019 failed: network is unreachable', '无法连接 API 地址，请检查网络与地址'],
		['HTTP/1.1 401', BAD_KEY],
		['status=401,', BAD_KEY],
		['404: no such route', BAD_MODEL],
		['DNS resolution failed', '无法连接 API 地址，请检查网络与地址'],
		['Network unreachable', '无法连接 API 地址，请检查网络与地址'],
		// The embedded body's message decides, through the same rules.
		['模型连接失败（HTTP 400）: {"error":{"message":"Incorrect API key provided: sk-ab**cd","type":"invalid_request_error"}}', BAD_KEY],
		// Only the decoded message reads as a bad key.
		['模型 API 错误: {"error":{"message":"Incorrect API\\u0020key provided"}}', BAD_KEY],
		['模型 API 错误: {"error":{"message":"Model is overloaded"}}', 'Model is overloaded'],
		['upstream said {"message":"quota exhausted"}', 'quota exhausted'],
		['{"error":{"message":""},"message":"top-level wins when the inner one is empty"}', 'top-level wins when the inner one is empty'],
		// A body that does not parse, or says nothing, falls through to the cleaned text.
		['模型 API 错误:   rate {limited', 'rate {limited'],
		['模型 API 错误: 模型连接失败:  quota\n\n  exhausted  today', 'quota exhausted today'],
		['模型 API 错误: 额度已用完', '额度已用完'],
		['模型 api 错误:  overloaded', 'overloaded'],
		['模型连接失败:   ', '模型连接失败'],
		[UNMATCHED_150, '模型连接失败，请检查密钥与地址'],
		['y'.repeat(100), 'y'.repeat(100)]
	])('%j → %s', (input, output) => {
		expect(mapModelError(input)).toBe(output);
	});
});

describe('mapAccountError', () => {
	test.each<Row>([
		['', '账号连接失败'],
		[null, '账号连接失败'],
		['Token invalid', 'Token 无效或未填写，请检查后重试'],
		['API error 401: {}', 'Token 无效或未填写，请检查后重试'],
		['UNAUTHORIZED', 'Token 无效或未填写，请检查后重试'],
		['账号未填写', 'Token 无效或未填写，请检查后重试'],
		// The back end's sentence: the base in brackets has colons of its own.
		['Orbelwright 连接失败（https://orbelwright.example）: request failed: connection refused', 'request failed: connection refused'],
		['orbelwright 连接失败 (reason): API error 500: oops', 'API error 500: oops'],
		['Orbelwright 连接失败: 服务维护中', '服务维护中'],
		['Orbelwright 连接失败（https://o.example）:   ', '账号连接失败'],
		['服务器拒绝连接', '服务器拒绝连接'],
		// 401 is a status only as a number of its own.
		['API error 500: {"error":"internal","request_id":"req_84019"}', 'API error 500: {"error":"internal","request_id":"req_84019"}'],
		['Orbelwright 连接失败: connection refused on port 4010', 'connection refused on port 4010'],
		['HTTP 401', 'Token 无效或未填写，请检查后重试'],
		['z'.repeat(101), '账号连接失败，请检查 Token 与服务地址']
	])('%j → %s', (input, output) => {
		expect(mapAccountError(input)).toBe(output);
	});
});

describe('isNotConnectedError', () => {
	test.each<[unknown, boolean]>([
		['API error 401: {"error":"unauthorized"}', true],
		['Unauthorized', true],
		['Token 未填写', true],
		['账号未连接', true],
		['token is invalid', true],
		['TOKEN missing', true],
		['token 未设置', true],
		['the token\nis missing', true],
		['invalid token', false],
		['API error 500: boom', false],
		['API error 500: {"error":"internal","request_id":"req_84019"}', false],
		['request 14010 failed', false],
		['status=401,', true],
		[null, false]
	])('%j → %s', (input, output) => {
		expect(isNotConnectedError(input)).toBe(output);
	});
});

describe('mapRemoteRunError', () => {
	test.each<Row>([
		['', '操作失败，请稍后重试'],
		[undefined, '操作失败，请稍后重试'],
		['401', '账号未连接或已失效，请先连接 Orbelwright'],
		['API error 401: {"error":"unauthorized"}', '账号未连接或已失效，请先连接 Orbelwright'],
		['API error 404: {"error":"not found"}', '未找到该套件或智能体，请核对 ID'],
		['套件不存在', '未找到该套件或智能体，请核对 ID'],
		['request failed: operation timed out', '网络异常，请稍后重试'],
		['网络错误', '网络异常，请稍后重试'],
		['API error 500: internal', '操作失败，请检查账号与网络后重试'],
		// 401 and 404 are statuses only as numbers of their own.
		['API error 500: {"error":"internal","request_id":"req_84019"}', '操作失败，请检查账号与网络后重试'],
		['API error 500: {"error":"internal","request_id":"req_14042"}', '操作失败，请检查账号与网络后重试'],
		['suite 4041 is still running', 'suite 4041 is still running'],
		['HTTP 404', '未找到该套件或智能体，请核对 ID'],
		['api error: bad gateway', '操作失败，请检查账号与网络后重试'],
		['  {"error":"boom"}', '操作失败，请检查账号与网络后重试'],
		['w'.repeat(121), '操作失败，请检查账号与网络后重试'],
		['w'.repeat(120), 'w'.repeat(120)],
		['  套件没有可执行的步骤  ', '套件没有可执行的步骤']
	])('%j → %s', (input, output) => {
		expect(mapRemoteRunError(input)).toBe(output);
	});
});
