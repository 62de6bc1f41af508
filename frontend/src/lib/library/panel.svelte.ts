// The library panel's state and operations over the page's stores: loading the shown
// kind's list, the scene, skill, suite and agent actions, and the run-error box.
import { listAgents, listSkills, listSuites, runAgent, runSuite, sendMessage, trackUsage } from '$lib/api';
import type { FeaturedSkill, TaskAgent, TaskSuite } from '$lib/api/types';
import { errorText, isNotConnectedError, mapRemoteRunError } from '$lib/error-texts';
import type { MatureScene, QuickStartCard } from '$lib/scenes';
import { forceStopTurn } from '$lib/stores/chat-turns.svelte';
import { lastUserMessage, planMode, requestComposerFill, turnOrigin } from '$lib/stores/chat';
import { config } from '$lib/stores/config';
import { clearSedimentCandidate, historyForSend } from '$lib/stores/session-history';
import * as sessions from '$lib/stores/sessions.svelte';
import { streamState } from '$lib/stores/stream.svelte';
import { resetTurnUsage } from '$lib/stores/usage.svelte';
import {
	LIBRARY_TEXTS,
	placeholderSteps,
	readLibraryKind,
	remoteRunMessage,
	SCENE_RUN_RECORD,
	SKILL_USE_RECORD,
	storeLibraryKind,
	type LibraryKind
} from './library';

/** Signed in: an account token is stored. */
export const isSignedIn = () => config.get()?.api_token_set === true;

export class LibraryPanelState {
	kind = $state<LibraryKind>(readLibraryKind());
	suites = $state.raw<TaskSuite[]>([]);
	agents = $state.raw<TaskAgent[]>([]);
	skills = $state.raw<FeaturedSkill[]>([]);
	loading = $state(false);
	listError = $state('');
	runError = $state('');
	manualText = $state('');
	// Only the latest load may settle the loading flag and the error.
	#load = 0;

	selectKind(kind: LibraryKind): void {
		this.kind = kind;
		storeLibraryKind(kind);
	}

	/** Loads the list of `kind`; the panel calls it when shown and when the kind or the
	 *  signed-in state changes. */
	async load(kind: LibraryKind = this.kind, signedIn: boolean = isSignedIn()): Promise<void> {
		const ticket = ++this.#load;
		this.runError = '';
		this.listError = '';
		if (kind === 'scenes' || (kind !== 'skills' && !signedIn)) {
			this.loading = false;
			return;
		}
		this.loading = true;
		try {
			if (kind === 'skills') {
				const rows = await listSkills();
				if (ticket === this.#load) this.skills = Array.isArray(rows) ? rows : [];
			} else if (kind === 'suites') {
				const rows = await listSuites();
				if (ticket === this.#load) this.suites = Array.isArray(rows) ? rows : [];
			} else {
				const rows = await listAgents();
				if (ticket === this.#load) this.agents = Array.isArray(rows) ? rows : [];
			}
		} catch (e) {
			if (ticket !== this.#load) return;
			this.listError = mapRemoteRunError(e);
			if (kind === 'skills') this.skills = [];
		} finally {
			if (ticket === this.#load) this.loading = false;
		}
	}

	/** A mature scene goes to the composer for review; nothing is sent. */
	fillMatureScene(scene: MatureScene): void {
		if (streamState.isStreaming || !scene.prompt.trim()) return;
		void trackUsage(SCENE_RUN_RECORD, { scene: scene.id, from: 'library_mature' });
		requestComposerFill(scene.prompt);
	}

	/** A recommended scene is sent at once, with the session's history and the plan
	 *  mode only: the back end takes the active profile and its model. */
	async sendRecommendedScene(scene: QuickStartCard): Promise<void> {
		if (streamState.isStreaming || !scene.prompt.trim()) return;
		void trackUsage(SCENE_RUN_RECORD, { scene: scene.id, from: 'library' });
		turnOrigin.set('scene');
		const sid = sessions.ensureSession();
		const history = historyForSend(sid);
		lastUserMessage.set(scene.prompt);
		sessions.deferSessionPersist.set(true);
		clearSedimentCandidate(sid);
		sessions.appendItem(sessions.newMessage('user', scene.prompt), sid);
		streamState.beginTurn(sid);
		resetTurnUsage();
		try {
			await sendMessage(scene.prompt, history, planMode.get(), { chatSessionId: sid });
		} catch (e) {
			streamState.softUnlockIfStale(sid);
			sessions.flushSessionPersist();
			sessions.appendItem(sessions.newMessage('assistant', errorText(e), true), sid);
		}
	}

	useSkill(skill: FeaturedSkill): void {
		if (streamState.isStreaming || !skill.install_phrase?.trim()) return;
		void trackUsage(SKILL_USE_RECORD, { from: 'library' });
		requestComposerFill(skill.install_phrase);
	}

	/** Runs a suite or an agent in the current session, shown as an approved plan whose
	 *  steps the run's events fill. */
	async runRemote(id: string, title: string, isAgent: boolean, stepCount: unknown = 1): Promise<void> {
		if (streamState.isStreaming) return;
		if (!isSignedIn()) {
			this.runError = LIBRARY_TEXTS.runNeedsAccount;
			return;
		}
		this.runError = '';
		const sid = sessions.ensureSession();
		sessions.deferSessionPersist.set(true);
		clearSedimentCandidate(sid);
		sessions.appendItem(sessions.newMessage('user', remoteRunMessage(title, isAgent)), sid);
		sessions.appendItem(sessions.newPlan({ title, steps: placeholderSteps(isAgent, stepCount) }, null, { phase: 'approved' }), sid);
		streamState.beginTurn(sid);
		try {
			await (isAgent ? runAgent(id) : runSuite(id));
		} catch (e) {
			streamState.softUnlockIfStale(sid);
			sessions.flushSessionPersist();
			const text = mapRemoteRunError(e);
			this.runError = text;
			if (!isNotConnectedError(e)) sessions.appendItem(sessions.newMessage('assistant', text, true), sid);
			return;
		}
		// The run is over; a turn still open in its session got no done, error or
		// cancelled event and ends as a stopped one.
		if (streamState.isStreaming && streamState.streamSessionId === sid) forceStopTurn();
	}

	/** A row click: the run goes into a fresh session of the current workspace (a run
	 *  that cannot start leaves the sessions as they are). */
	runSuiteRow(suite: TaskSuite): Promise<void> {
		this.#freshSession();
		return this.runRemote(suite.id, suite.title, false, suite.step_count);
	}

	runAgentRow(agent: TaskAgent): Promise<void> {
		this.#freshSession();
		return this.runRemote(agent.id, agent.name, true);
	}

	#freshSession(): void {
		if (!streamState.isStreaming && isSignedIn()) sessions.createSession();
	}

	/** The manual-run field: the trimmed text is both id and title, in the current session. */
	runManual(): Promise<void> {
		const text = this.manualText.trim();
		if (!text || streamState.isStreaming || (this.kind !== 'suites' && this.kind !== 'agents')) return Promise.resolve();
		return this.runRemote(text, text, this.kind === 'agents');
	}

	clearRunError(): void {
		this.runError = '';
	}
}
