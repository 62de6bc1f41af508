// The update offer and the maker's announcement: each checked once per page life,
// the first time the chat view shows. The settings page checks and installs on its own.
import { checkUpdate, fetchAnnounce, installUpdate, type Announcement } from '$lib/api';
import { restartApp } from '$lib/api/window';
import { readStored, STORAGE_KEYS, writeStored } from '$lib/storage';

export const ANNOUNCE_READ_KEEP = 20;

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'installing' | 'installed' | 'dismissed';

export class UpdateChecker {
	phase = $state<UpdatePhase>('idle');
	latest = $state('');
	notes = $state('');

	async checkNow(): Promise<void> {
		if (this.phase !== 'idle') return;
		this.phase = 'checking';
		try {
			const result = await checkUpdate();
			if (result?.available === true && typeof result.latest_version === 'string' && result.latest_version) {
				this.latest = result.latest_version;
				this.notes = typeof result.release_notes === 'string' ? result.release_notes : '';
				this.phase = 'available';
				return;
			}
		} catch {
			// A failed check shows nothing.
		}
		this.phase = 'dismissed';
	}

	dismiss(): void {
		this.phase = 'dismissed';
	}

	async install(): Promise<void> {
		if (this.phase !== 'available') return;
		this.phase = 'installing';
		try {
			await installUpdate();
		} catch {
			// The offer stays.
			this.phase = 'available';
			return;
		}
		// The new program is on disk; it runs after a restart.
		this.phase = 'installed';
	}

	/** Only once installed; a restart that fails leaves the offer to restart. */
	async restart(): Promise<void> {
		if (this.phase !== 'installed') return;
		try {
			await restartApp();
		} catch {
			// The program keeps running; the user may restart it by hand.
		}
	}
}

/** The stored list of read ids; null when it is absent, unreadable or no list. */
function readList(): { list: unknown[] | null; broken: boolean } {
	const text = readStored(STORAGE_KEYS.announceRead);
	if (text === null) return { list: [], broken: false };
	try {
		const list = JSON.parse(text);
		return Array.isArray(list) ? { list, broken: false } : { list: null, broken: true };
	} catch {
		return { list: null, broken: true };
	}
}

export function isAnnouncementRead(id: string): boolean {
	const { list } = readList();
	return list !== null && list.includes(id);
}

/** Adds the id, keeping the newest 20; a broken stored list is left as it is. */
export function addAnnouncementRead(id: string): void {
	const { list, broken } = readList();
	if (broken || list === null || list.includes(id)) return;
	writeStored(STORAGE_KEYS.announceRead, JSON.stringify([...list.slice(-(ANNOUNCE_READ_KEEP - 1)), id]));
}

export type AnnouncementPhase = 'idle' | 'checking' | 'visible' | 'dismissed' | 'read';

export class AnnouncementChecker {
	phase = $state<AnnouncementPhase>('idle');
	item = $state.raw<Announcement | null>(null);

	async checkNow(): Promise<void> {
		if (this.phase !== 'idle') return;
		this.phase = 'checking';
		try {
			const item = await fetchAnnounce();
			if (item && typeof item.id === 'string' && item.id && !isAnnouncementRead(item.id)) {
				this.item = item;
				this.phase = 'visible';
				return;
			}
		} catch {
			// Nothing to show.
		}
		this.phase = 'dismissed';
	}

	/** Shows again at the next start. */
	dismiss(): void {
		this.phase = 'dismissed';
	}

	markRead(): void {
		if (this.item) addAnnouncementRead(this.item.id);
		this.phase = 'read';
	}
}

export const updateChecker = new UpdateChecker();
export const announcementChecker = new AnnouncementChecker();
