// The plan card's counters and head text, and step events past the end of the list.
import { describe, expect, test } from 'vitest';
import { stepsWithIndex } from '$lib/chat/agent-reducer';
import { planCounters, planHeadMeta, planTitle, stepMark, stepRowState } from '$lib/plan/plan-card';
import type { PlanPhase, PlanStepItem } from '$lib/stores/session-types';

const steps = (...statuses: string[]) => statuses.map((status, i) => ({ description: `s${i + 1}`, status }) as PlanStepItem);

describe('counters and head', () => {
	const cases: { phase: PlanPhase; statuses: string[]; counters: object; meta: string }[] = [
		{
			phase: 'approved',
			statuses: ['done', 'failed', 'pending', 'pending'],
			counters: { finished: 2, failed: 1, percent: 50, active: -1 },
			meta: '2/4 步 · 1 失败'
		},
		// A failure outranks the running step in the head.
		{ phase: 'approved', statuses: ['done', 'failed', 'in_progress'], counters: { finished: 2, failed: 1, percent: 67, active: 2 }, meta: '2/3 步 · 1 失败' },
		{
			phase: 'approved',
			statuses: ['done', 'in_progress', 'pending', 'pending'],
			counters: { finished: 1, failed: 0, percent: 25, active: 1 },
			meta: '1/4 步 · 进行中第 2 步'
		},
		// The cancelled turn during step 2 of 4.
		{
			phase: 'approved',
			statuses: ['done', 'failed', 'skipped', 'skipped'],
			counters: { finished: 4, failed: 1, percent: 100, active: -1 },
			meta: '4/4 步 · 1 失败'
		},
		// A suite run's plan: approved from the start, at 0 %.
		{ phase: 'approved', statuses: ['pending', 'pending', 'pending'], counters: { finished: 0, failed: 0, percent: 0, active: -1 }, meta: '0/3 步' },
		{ phase: 'approved', statuses: [], counters: { finished: 0, failed: 0, percent: 0, active: -1 }, meta: '' },
		{ phase: 'proposed', statuses: ['done', 'pending'], counters: { finished: 1, failed: 0, percent: 50, active: -1 }, meta: '' },
		{ phase: 'rejected', statuses: ['pending'], counters: { finished: 0, failed: 0, percent: 0, active: -1 }, meta: '' },
		// A word outside the five is pending.
		{ phase: 'approved', statuses: ['running', 'DONE', 'done'], counters: { finished: 1, failed: 0, percent: 33, active: -1 }, meta: '1/3 步' }
	];

	test.each(cases)('$phase $statuses → $meta', (c) => {
		expect(planCounters(steps(...c.statuses))).toEqual(c.counters);
		expect(planHeadMeta(c.phase, steps(...c.statuses))).toBe(c.meta);
	});

	test('marks and row states per status; unknown words read as pending; a blank title is 执行计划', () => {
		const rows = ['done', 'in_progress', 'failed', 'skipped', 'pending', 'bogus'].map((s) => [stepMark(s), stepRowState(s)]);
		expect(rows).toEqual([
			['check', 'done'],
			['spinner', 'active'],
			['cross', 'failed'],
			['dash', 'done'],
			['dot', null],
			['dot', null]
		]);
		expect([planTitle('  '), planTitle(undefined), planTitle(' 三步 ')]).toEqual(['执行计划', '执行计划', '三步']);
	});
});

describe('step events', () => {
	test('a start at index 7 of 3 steps pads 步骤 4 to 步骤 8 and runs the eighth', () => {
		const out = stepsWithIndex(steps('done', 'in_progress', 'pending'), 7, '', 'start');
		expect(out.map((s) => `${s.description}=${s.status}`)).toEqual([
			's1=done',
			's2=pending',
			's3=pending',
			'步骤 4=pending',
			'步骤 5=pending',
			'步骤 6=pending',
			'步骤 7=pending',
			'步骤 8=in_progress'
		]);
	});

	test("a done pads the same way and keeps the other states; a description replaces the step's own", () => {
		const out = stepsWithIndex(steps('in_progress'), 2, '收尾', 'done');
		expect(out.map((s) => `${s.description}=${s.status}`)).toEqual(['s1=in_progress', '步骤 2=pending', '收尾=done']);
	});
});
